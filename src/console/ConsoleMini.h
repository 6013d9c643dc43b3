// The mini badge: the console's collapsed form. Counts the delivered entries per category, tints
// its background by the most serious category seen, shows the frame statistics and the version,
// snaps to the nearest screen edge after every drag and fades to 40 % opacity when left alone.
// A tap expands the console.
//
// Positions are the badge's centre in the canvas rectangle's space (origin at its centre):
// x from -W/2 (left edge) to W/2, y from -H/2 (bottom edge) to H/2.
#pragma once

#include <cstdint>

#include "console/ConsoleLogType.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/PointerInput.h"
#include "platform/engine/RectTransform.h"
#include "platform/engine/Routine.h"
#include "platform/engine/Widgets.h"

namespace console {

class ConsoleMini : public engine::Component,
                    public engine::IBeginDragHandler,
                    public engine::IDragHandler,
                    public engine::IEndDragHandler,
                    public engine::IPointerClickHandler {
 public:
  // Scene-given references and tints.
  engine::Ref<engine::Canvas> canvas;
  engine::Ref<engine::Text> txtFps, txtMono, txtTime, txtVersion;
  engine::Ref<engine::Text> txtLog, txtWarring, txtError, txtAndroid;
  engine::Ref<engine::GameObject> goAndroid;
  engine::Ref<engine::VerticalLayoutGroup> layoutGroup;
  engine::Ref<engine::Image> imgLogBg;
  engine::Color colNormal, colLog, colWarring, colError, colAndroid;

  // First activation: takes the canvas and badge rectangles, lays out the Android line, writes
  // the version and snaps.
  void Start() override;

  // Shows or hides the badge; showing resets the background to colNormal.
  void SetActive(bool value);
  // Raises one counter by the entry's type and re-tints the background.
  void AddLog(ConsoleLogType logType);
  // Each writes one counter: the number up to 998, "999" from 999 on.
  void UpdateLog();
  void UpdateWarring();
  void UpdateError();
  void UpdateAndroid();
  void SetFsp(int32_t fps);     // "FPS: {0}"
  void SetMono(float mono);     // "Mono: {0:f1}" (MiB)
  void SetTime(float seconds);  // "Time: {0:f1}"
  // After a screen-size change: re-reads the canvas size and, while active, snaps.
  void OnScreenDimensionsChange();
  // Counters and their texts to 0; the tint stays.
  void ClearLog();
  // Snaps to the nearest edge: stops a running move and starts MoveTween toward the edge point.
  void MoveToPos();
  // Moves linearly to pos in 0.2 s of real time, waits 3 s of game time, then fades the badge
  // to 0.4 opacity by 0.01 per frame.
  engine::Routine MoveTween(engine::Vector2 pos);

  // Pointer input.
  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  void OnPointerClick(engine::PointerEventData& e) override;

  int32_t logCount() const { return _Log; }
  int32_t warringCount() const { return _Warring; }
  int32_t errorCount() const { return _Error; }
  int32_t androidCount() const { return _Android; }
  bool isDrag() const { return _IsDrag; }
  engine::CanvasGroup* canvasGroup() const { return _CanvasGroup; }
  engine::Vector2 canvasSize() const { return _CanvasSize; }
  const engine::Coroutine& moveRoutine() const { return _CorMove; }

 private:
  engine::Vector2 Centre() const;
  void SetCentre(engine::Vector2 p);

  engine::CanvasGroup* _CanvasGroup = nullptr;
  int32_t _Log = 0, _Warring = 0, _Error = 0, _Android = 0;
  engine::Vector2 _HalfSize;
  engine::RectTransform* _CanvasRect = nullptr;
  engine::Vector2 _CanvasSize;
  engine::RectTransform* _Rect = nullptr;
  bool _IsDrag = false;
  engine::Coroutine _CorMove;
};

}  // namespace console
