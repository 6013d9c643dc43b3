// Full-panel record of one entry.
#include "console/LogCache.h"

#include "platform/engine/Engine.h"

namespace console {

// Scene and time are read during construction, so a record made later than delivery would carry
// later values for both.
LogCache::LogCache(LogPtr log_, int32_t index_, int32_t fps_, float mono_)
    : index(index_),
      log(std::move(log_)),
      scene(engine::Engine::Current().activeSceneName()),
      fps(fps_),
      mono(mono_),
      time(engine::Time::realtimeSinceStartup()) {}

}  // namespace console
