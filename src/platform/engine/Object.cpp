// Object identity and liveness.
#include "platform/engine/Object.h"

#include <atomic>

namespace engine {

namespace {
// Numbers objects from one atomic counter, so concurrent constructions get distinct ids, and
// clears the shared liveness record on destruction so handles read null.
std::atomic<int> g_nextInstanceId{1};
}

Object::Object()
    : instanceId_(g_nextInstanceId.fetch_add(1, std::memory_order_relaxed)),
      liveness_(std::make_shared<detail::Liveness>()) {
  liveness_->object = this;
}

Object::~Object() { MarkDead(); }

void Object::MarkDead() {
  if (liveness_) liveness_->object = nullptr;
}

}  // namespace engine
