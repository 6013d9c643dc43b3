// Mini badge.
#include "console/ConsoleMini.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "console/ConsoleBottom.h"
#include "console/RuntimeConsole.h"
#include "platform/engine/Application.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"

namespace console {

namespace {
// Runs the small floating badge: it counts entries by type, colours itself by the gravest type
// counted and rests at an edge of the canvas. Start has to read the badge and canvas sizes first,
// because MoveToPos computes from them. The end of a drag, or a new screen size while the badge is
// active, calls MoveToPos again, which replaces the running coroutine with one that slides, waits
// and fades. A click opens the full panel.
void SetText(const engine::Ref<engine::Text>& t, std::string s) {
  if (t) t->text = std::move(s);
}
// 998 is written as it is, 999 and above as "999"; the counter itself goes on counting.
void WriteCounter(const engine::Ref<engine::Text>& t, int32_t v) { SetText(t, v <= 998 ? std::to_string(v) : "999"); }
// Stops at the maximum, since signed overflow is undefined.
int32_t Inc(int32_t v) { return v == INT32_MAX ? v : v + 1; }
}  // namespace

void ConsoleMini::Start() {
  _CanvasRect = canvas ? canvas->rectTransform() : nullptr;
  _CanvasGroup = GetComponent<engine::CanvasGroup>();
  _Rect = dynamic_cast<engine::RectTransform*>(transform());
  if (_Rect) _HalfSize = _Rect->rect().size() * 0.5f;
  if (_CanvasRect) _CanvasSize = _CanvasRect->rect().size();
  bool android = RuntimeConsole::instance && RuntimeConsole::instance->receiveAndroidLog;
  if (layoutGroup) layoutGroup->spacing = android ? 1.5f : 5.0f;
  if (goAndroid) goAndroid->SetActive(android);
  SetText(txtVersion, fmt::format("Ver: {}", engine::Application::version()));
  // Comes last because it needs _HalfSize and _CanvasSize.
  MoveToPos();
}

void ConsoleMini::SetActive(bool value) {
  gameObject()->SetActive(value);
  if (value && imgLogBg) imgLogBg->color = colNormal;
}

void ConsoleMini::AddLog(ConsoleLogType logType) {
  switch (logType) {
    case ConsoleLogType::Warning:
      _Warring = Inc(_Warring);
      UpdateWarring();
      break;
    case ConsoleLogType::Log:
      _Log = Inc(_Log);
      UpdateLog();
      break;
    case ConsoleLogType::Android:
      _Android = Inc(_Android);
      UpdateAndroid();
      break;
    case ConsoleLogType::Error:
    case ConsoleLogType::Assert:
    case ConsoleLogType::Exception:
      _Error = Inc(_Error);
      UpdateError();
      break;
  }
  if (!imgLogBg) return;
  // The colour follows the running totals and not the entry just added: after one Error, a plain
  // Log entry still leaves colError.
  if (_Error > 0)
    imgLogBg->color = colError;
  else if (_Android > 0)
    imgLogBg->color = colAndroid;
  else if (_Warring > 0)
    imgLogBg->color = colWarring;
  else
    imgLogBg->color = colLog;
}

void ConsoleMini::UpdateLog() { WriteCounter(txtLog, _Log); }
void ConsoleMini::UpdateWarring() { WriteCounter(txtWarring, _Warring); }
void ConsoleMini::UpdateError() { WriteCounter(txtError, _Error); }
void ConsoleMini::UpdateAndroid() { WriteCounter(txtAndroid, _Android); }

void ConsoleMini::SetFsp(int32_t fps) { SetText(txtFps, fmt::format("FPS: {}", fps)); }
void ConsoleMini::SetMono(float mono) { SetText(txtMono, fmt::format("Mono: {:.1f}", mono)); }
void ConsoleMini::SetTime(float seconds) { SetText(txtTime, fmt::format("Time: {:.1f}", seconds)); }

void ConsoleMini::OnScreenDimensionsChange() {
  // Before the first activation the canvas size is unknown: a snap against a zero-size canvas
  // would send the badge to a wrong point, and the first activation snaps anyway.
  if (!_CanvasRect) return;
  _CanvasSize = _CanvasRect->rect().size();
  // A hidden badge only takes over the new size.
  if (gameObject()->activeSelf()) MoveToPos();
}

void ConsoleMini::ClearLog() {
  _Log = _Warring = _Error = _Android = 0;
  SetText(txtLog, "0");
  SetText(txtWarring, "0");
  SetText(txtError, "0");
  SetText(txtAndroid, "0");
}

engine::Vector2 ConsoleMini::Centre() const {
  return _Rect ? engine::Vector2{_Rect->localPosition.x, _Rect->localPosition.y} : engine::Vector2{};
}

void ConsoleMini::SetCentre(engine::Vector2 p) {
  if (_Rect) _Rect->localPosition = engine::Vector3{p.x, p.y, 0};
}

void ConsoleMini::MoveToPos() {
  engine::Vector2 c = Centre();
  float W = _CanvasSize.x, H = _CanvasSize.y;
  // Distances from the badge's centre to the four edges, with the origin in the middle of the
  // canvas. On 800 x 600 with the centre at (300, 100), L is 700, R 100, B 400 and T 200. The
  // right edge is nearest, so with a half width of 50 the target is (350, 100). A tie between the
  // two axes goes to the vertical one.
  float L = W / 2 + c.x, R = W - L, B = H / 2 + c.y, T = H - B;
  engine::Vector2 target = c;
  if (std::min(L, R) < std::min(B, T)) {
    target.x = L < R ? _HalfSize.x - W / 2 : W / 2 - _HalfSize.x;
  } else {
    target.y = B < T ? _HalfSize.y - H / 2 : H / 2 - _HalfSize.y;
  }
  // Two tweens at once would both write the position.
  if (_CorMove) StopCoroutine(_CorMove);
  _CorMove = StartCoroutine(MoveTween(target));
}

engine::Routine ConsoleMini::MoveTween(engine::Vector2 pos) {
  if ((Centre() - pos).magnitude() < 0.1f) co_await engine::NextFrame{};
  float progress = 0;
  engine::Vector2 start = Centre();
  while (progress < 1) {
    // Unscaled time keeps the slide moving at a time scale of 0. The factor 5 makes it last about
    // 0.2 seconds.
    progress += engine::Time::unscaledDeltaTime() * 5;
    // Progress can pass 1 on the last step; the clamp makes the badge land exactly on pos.
    SetCentre(start + (pos - start) * engine::Clamp01(progress));
    co_await engine::NextFrame{};
  }
  co_await engine::WaitForSeconds{3};
  while (_CanvasGroup && _CanvasGroup->alpha > 0.4f) {
    // From full opacity this takes about 60 frames to reach 0.4.
    _CanvasGroup->alpha -= 0.01f;
    co_await engine::WaitForEndOfFrame{};
  }
}

void ConsoleMini::OnBeginDrag(engine::PointerEventData&) {
  _IsDrag = true;
  if (_CanvasGroup) _CanvasGroup->alpha = 1;
}

void ConsoleMini::OnDrag(engine::PointerEventData& e) {
  engine::Vector2 p;
  // When the point cannot be converted, the badge stays where it is.
  if (engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(_CanvasRect, e.position, e.pressEventCamera, p))
    SetCentre(p);
}

void ConsoleMini::OnEndDrag(engine::PointerEventData&) {
  _IsDrag = false;
  if (_CanvasRect) _CanvasSize = _CanvasRect->rect().size();
  MoveToPos();
}

void ConsoleMini::OnPointerClick(engine::PointerEventData&) {
  // A click that arrives before OnEndDrag belongs to the drag and must not open the panel.
  if (_IsDrag) return;
  RuntimeConsole* root = RuntimeConsole::instance.get();
  if (!root) return;
  root->ShowConsoleAll();
  // Run on each opening, so the inset follows the current safe area.
  if (root->consoleBottom) root->consoleBottom->AdjustScreen();
}

}  // namespace console
