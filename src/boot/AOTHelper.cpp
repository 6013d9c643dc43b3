// AOTHelper and the JSON ahead-of-time helper.
#include "boot/AOTHelper.h"

#include <atomic>
#include <list>

namespace {
std::atomic<bool> g_neverTrue{false};
}

void JsonAotHelper::EnsureType(const std::function<void()>& action) {
  if (AlwaysFalse() && action) action();
}

bool JsonAotHelper::AlwaysFalse() { return g_neverTrue.load(std::memory_order_relaxed); }

std::function<void()> AOTHelper::ensureAction;

void AOTHelper::Awake() {
  if (!ensureAction) ensureAction = [] { std::list<MyData> list; };
  JsonAotHelper::EnsureType(ensureAction);
}
