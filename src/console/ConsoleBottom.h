// ConsoleBottom: the bar under the full panel's list. Carries the switches for the list's FPS
// and memory columns and, when an entry is opened, the detail area with the entry's full text,
// stack trace, scene, time, frame rate and memory, with copy and close buttons. Also keeps the
// console out of the screen's unsafe top band when the root's notchSupport is on.
//
// SetActive and AdjustScreen are virtual so that tests can observe their callers.
#pragma once

#include "console/ConsoleLogType.h"
#include "console/LogCache.h"
#include "platform/engine/Component.h"
#include "platform/engine/Widgets.h"

namespace engine {
class RectTransform;
}

namespace console {

class ConsoleAll;

class ConsoleBottom : public engine::Component {
 public:
  // Scene-given references.
  engine::Ref<engine::RectTransform> parentRect;  // moved clear of the unsafe top band
  engine::Ref<engine::RectTransform> rect;        // the bar; the list ends above it
  engine::Ref<ConsoleAll> consoleAll;
  engine::Ref<engine::Toggle> togMono, togFps;
  engine::Ref<engine::GameObject> goLogFull;       // the detail area
  engine::Ref<engine::RectTransform> rectLogFull;  // its rectangle
  engine::Ref<engine::Image> imgLogType;
  engine::Ref<engine::Text> txtContent, txtTime, txtMono, txtFps, txtScene;
  engine::Ref<engine::Button> btnCopy, btnClose;

  // Creation: the two column switches, copy and close.
  void Awake() override;

  // Shows or hides the bar.
  virtual void SetActive(bool value);
  // Moves parentRect below the unsafe top band: inset = (H - safe top) / H x its unadjusted
  // height.
  virtual void AdjustScreen();

  // Opens the detail area for the record: "<b>message</b>\n<size=12>trace</size>", scene, time
  // "0.00", memory "0.0", FPS and type icon.
  void ShowFullLog(const LogCachePtr& log);
  // Hides the detail area; the last opened record is kept for copying.
  void HideFullLog();
  void OnTogMono(bool value);
  void OnTogFps(bool value);
  // Puts "message\ntrace" of the last opened record on the clipboard (nothing before one).
  void OnClickCopy();
  // Un-marks the opened row (the full panel's ResetAllLogViewBg), then hides the detail area.
  void OnClickClose();
  void SetLogType(ConsoleLogType type);

  const LogCachePtr& logCache() const { return _LogCache; }

 private:
  LogCachePtr _LogCache;
};

// The unsafe-band inset for a container of `height` units: (H - top) / H x height, or 0 when
// the safe area reaches the top (or the screen has no height).
float NotchInset(float height);
// The height a container has without an inset: the height of its anchored area, since an
// adjustment sets its vertical size delta (or top offset) to -inset. Taking the inset from it
// gives the same inset on every call, where the adjusted height would shrink it call by call.
float UnadjustedHeight(const engine::RectTransform& container);

}  // namespace console
