// Bottom panel of the full console.
#include "console/ConsoleBottom.h"

#include <fmt/format.h>

#include "console/ConsoleAll.h"
#include "console/RuntimeConsole.h"
#include "platform/engine/Application.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"

namespace console {

namespace {
// Connects the bar's widgets with the full panel and shows one opened record in detail. The column
// toggles go out to ConsoleAll, which re-binds its rows; an opened record comes in from ConsoleAll
// through ShowFullLog, which keeps it for a later copy. Closing runs through ConsoleAll first, so
// that the row's mark and the list's layout are reset as well. AdjustScreen stands apart from this
// and moves the container only when a root exists with notchSupport on.
bool NotchSupport() {
  RuntimeConsole* root = RuntimeConsole::instance.get();
  return root && root->notchSupport;
}

const engine::ComponentRegistrar<ConsoleBottom> kRegister("ConsoleBottom", [](auto& f) {
  f.Field("parentRect", &ConsoleBottom::parentRect)
      .Field("rect", &ConsoleBottom::rect)
      .Field("consoleAll", &ConsoleBottom::consoleAll)
      .Field("togMono", &ConsoleBottom::togMono)
      .Field("togFps", &ConsoleBottom::togFps)
      .Field("goLogFull", &ConsoleBottom::goLogFull)
      .Field("rectLogFull", &ConsoleBottom::rectLogFull)
      .Field("imgLogType", &ConsoleBottom::imgLogType)
      .Field("txtContent", &ConsoleBottom::txtContent)
      .Field("txtTime", &ConsoleBottom::txtTime)
      .Field("txtMono", &ConsoleBottom::txtMono)
      .Field("txtFps", &ConsoleBottom::txtFps)
      .Field("txtScene", &ConsoleBottom::txtScene)
      .Field("btnCopy", &ConsoleBottom::btnCopy)
      .Field("btnClose", &ConsoleBottom::btnClose)
      .Method("OnClickCopy", &ConsoleBottom::OnClickCopy)
      .Method("OnClickClose", &ConsoleBottom::OnClickClose);
});
}  // namespace

float NotchInset(float height) {
  float h = static_cast<float>(engine::Screen::height());
  float top = engine::Screen::safeArea().yMax();
  // The negated comparisons also send NaN to 0, and the first one prevents a division by zero.
  // With a screen of 2000, a safe top of 1900 and a height of 1000, the result below is 50.
  if (!(h > 0) || !(top < h)) return 0;
  return (h - top) / h * height;
}

float UnadjustedHeight(const engine::RectTransform& container) {
  // After an inset of 50 on a height of 1000, the rectangle is 950 and the delta -50, so 950 + 50
  // gives 1000 again.
  return container.rect().height - container.sizeDelta().y;
}

void ConsoleBottom::Awake() {
  engine::Ref<ConsoleBottom> self(this);
  if (togMono)
    togMono->onValueChanged.AddListener([self](bool v) {
      if (auto* b = self.get()) b->OnTogMono(v);
    });
  if (togFps)
    togFps->onValueChanged.AddListener([self](bool v) {
      if (auto* b = self.get()) b->OnTogFps(v);
    });
  if (btnCopy)
    btnCopy->onClick.AddListener([self] {
      if (auto* b = self.get()) b->OnClickCopy();
    });
  if (btnClose)
    btnClose->onClick.AddListener([self] {
      if (auto* b = self.get()) b->OnClickClose();
    });
}

void ConsoleBottom::SetActive(bool value) { gameObject()->SetActive(value); }

void ConsoleBottom::AdjustScreen() {
  if (!NotchSupport() || !parentRect) return;
  float h = static_cast<float>(engine::Screen::height());
  if (!(engine::Screen::safeArea().yMax() < h)) return;
  float inset = NotchInset(UnadjustedHeight(*parentRect));
  // Position and size are set outright and not added to, so repeated calls do not pile up.
  parentRect->SetAnchoredPosition({0, -inset});
  parentRect->SetSizeDelta({0, -inset});
}

void ConsoleBottom::ShowFullLog(const LogCachePtr& log) {
  // Stored ahead of the null test, so a null record replaces the kept one and OnClickCopy then
  // does nothing.
  _LogCache = log;
  if (goLogFull) goLogFull->SetActive(true);
  if (!log || !log->log) return;
  if (txtContent)
    txtContent->text = fmt::format("<b>{0}</b>\n<size=12>{1}</size>", log->log->condition, log->log->stackTrace);
  if (txtScene) txtScene->text = log->scene;
  // A time of 3.14159 reads "3.14".
  if (txtTime) txtTime->text = fmt::format("{:.2f}", log->time);
  if (txtMono) txtMono->text = fmt::format("{:.1f}", log->mono);
  if (txtFps) txtFps->text = fmt::format("{}", log->fps);
  SetLogType(log->log->type);
}

void ConsoleBottom::HideFullLog() {
  if (goLogFull) goLogFull->SetActive(false);
}

void ConsoleBottom::OnTogMono(bool value) {
  if (consoleAll) consoleAll->ShowMono(value);
}

void ConsoleBottom::OnTogFps(bool value) {
  if (consoleAll) consoleAll->ShowFps(value);
}

void ConsoleBottom::OnClickCopy() {
  if (!_LogCache || !_LogCache->log) return;
  // The clipboard gets plain text, without the bold and size tags of the detail view.
  engine::Application::SetClipboard(fmt::format("{0}\n{1}", _LogCache->log->condition, _LogCache->log->stackTrace));
}

void ConsoleBottom::OnClickClose() {
  // ResetAllLogViewBg does not touch the detail area and returns early when no record is open, so
  // the hide below is a separate step.
  if (consoleAll) consoleAll->ResetAllLogViewBg();
  HideFullLog();
}

void ConsoleBottom::SetLogType(ConsoleLogType type) {
  if (RuntimeConsole* root = RuntimeConsole::instance.get()) root->SetTypeIcon(imgLogType.get(), type);
}

}  // namespace console
