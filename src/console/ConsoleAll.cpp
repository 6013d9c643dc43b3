// Full console panel.
#include "console/ConsoleAll.h"

#include "platform/engine/GameObject.h"

namespace console {

void ConsoleAll::SetActive(bool value) { gameObject()->SetActive(value); }

void ConsoleAll::AddLog(const LogPtr& log, int32_t fps, float mono) {
  (void)log;
  (void)fps;
  (void)mono;
}

}  // namespace console
