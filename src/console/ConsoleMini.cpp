// Mini badge.
#include "console/ConsoleMini.h"

#include "platform/engine/GameObject.h"

namespace console {

void ConsoleMini::SetActive(bool value) { gameObject()->SetActive(value); }
void ConsoleMini::AddLog(ConsoleLogType logType) {
  switch (logType) {
    case ConsoleLogType::Warning: ++_Warring; break;
    case ConsoleLogType::Log: ++_Log; break;
    case ConsoleLogType::Android: ++_Android; break;
    case ConsoleLogType::Error:
    case ConsoleLogType::Assert:
    case ConsoleLogType::Exception: ++_Error; break;
  }
}
void ConsoleMini::UpdateLog() {}
void ConsoleMini::UpdateWarring() {}
void ConsoleMini::UpdateError() {}
void ConsoleMini::UpdateAndroid() {}
void ConsoleMini::SetFsp(int32_t) {}
void ConsoleMini::SetMono(float) {}
void ConsoleMini::SetTime(float) {}
void ConsoleMini::OnScreenDimensionsChange() {}
void ConsoleMini::ClearLog() { _Log = _Warring = _Error = _Android = 0; }

}  // namespace console
