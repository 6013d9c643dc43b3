// LogView: one row of the full panel's recycling list. Shows a record's message, type icon and
// the FPS and memory columns; a click opens or closes the record in the bottom panel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/ConsoleLogType.h"
#include "console/LogCache.h"
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Widgets.h"

namespace console {

class LogView : public engine::Component {
 public:
  // Scene-given parts; btnContent's image is the row background.
  engine::Ref<engine::Button> btnContent;
  engine::Ref<engine::Text> txtContent;
  engine::Ref<engine::Image> imgType;
  engine::Ref<engine::Image> imgFrame;
  engine::Ref<engine::Image> imgMono;
  engine::Ref<engine::Text> txtFps, txtMono;

  // First activation: a click on btnContent calls OnClickLog.
  void Awake() override;
  void OnDestroy() override;

  // Asks the console root's full panel to open or close this row's record.
  void OnClickLog();
  // Shows the record: message, type icon, FPS and memory values.
  void SetLog(const LogCachePtr& cache);
  void SetLogType(ConsoleLogType type);
  void SetFps(int32_t fps);   // decimal
  void SetMono(float mono);   // "0.0"
  void ShowFps(bool value);   // the FPS column
  void ShowMono(bool value);  // the memory column
  // Zebra background: white for an odd index, black for an even one.
  void SetBgColor(int32_t index);
  // The opened record's background.
  void SetFullBgColor();
  // Whether the shown message contains str, both lower-cased.
  bool Check(const std::string& str) const;
  // Hides the row and empties its columns.
  void Dispose();

  const LogCachePtr& logCache() const { return _Cache; }
  int32_t fps() const { return _Fps; }
  float mono() const { return _Mono; }
  engine::Color colItemBlack() const { return _ColItemBlack; }
  engine::Color colItemWhite() const { return _ColItemWhite; }
  engine::Color colItemBlue() const { return _ColItemBlue; }

 private:
  void SetBackground(engine::Color c);

  LogCachePtr _Cache;
  std::string _Tmp;
  int32_t _Fps = 0;
  float _Mono = 0;
  // Row colours: the two zebra stripes and the opened row.
  engine::Color _ColItemBlack{56 / 255.0f, 56 / 255.0f, 56 / 255.0f, 1};
  engine::Color _ColItemWhite{75 / 255.0f, 75 / 255.0f, 75 / 255.0f, 1};
  engine::Color _ColItemBlue{44 / 255.0f, 93 / 255.0f, 135 / 255.0f, 1};
  engine::ListenerId clickListener_ = 0;
};

// Lower-cases UTF-8 text by the C library's case rules of its UTF-8 locale ("ÄRGER" gives
// "ärger", "ПРИВЕТ" gives "привет"); bytes that are not UTF-8 are kept as they are.
std::string ToLowerText(std::string_view s);
// The same, appended to `out` (lets a caller reuse one buffer).
void AppendLowerText(std::string_view s, std::string& out);

}  // namespace console
