// The mini badge: the console's collapsed form (counters, tint, frame statistics, drag and snap).
#pragma once

#include <cstdint>

#include "console/ConsoleLogType.h"
#include "platform/engine/Component.h"

namespace console {

class ConsoleMini : public engine::Component {
 public:
  void SetActive(bool value);
  void AddLog(ConsoleLogType logType);
  void UpdateLog();
  void UpdateWarring();
  void UpdateError();
  void UpdateAndroid();
  void SetFsp(int32_t fps);
  void SetMono(float mono);
  void SetTime(float seconds);
  void OnScreenDimensionsChange();
  void ClearLog();

  int32_t logCount() const { return _Log; }
  int32_t warringCount() const { return _Warring; }
  int32_t errorCount() const { return _Error; }
  int32_t androidCount() const { return _Android; }

 private:
  int32_t _Log = 0, _Warring = 0, _Error = 0, _Android = 0;
};

}  // namespace console
