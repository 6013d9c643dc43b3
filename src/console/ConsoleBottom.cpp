// Bottom panel of the full console.
#include "console/ConsoleBottom.h"

#include "platform/engine/GameObject.h"

namespace console {

void ConsoleBottom::SetActive(bool value) { gameObject()->SetActive(value); }

void ConsoleBottom::AdjustScreen() {}

}  // namespace console
