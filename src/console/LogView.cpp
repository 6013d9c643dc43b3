// Full-panel list row.
#include "console/LogView.h"

#include <fmt/format.h>

#include "console/ConsoleAll.h"
#include "console/RuntimeConsole.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/GameObject.h"

namespace console {

namespace {
const engine::ComponentRegistrar<LogView> kRegister("LogView", [](auto& f) {
  f.Field("btnContent", &LogView::btnContent)
      .Field("txtContent", &LogView::txtContent)
      .Field("imgType", &LogView::imgType)
      .Field("imgFrame", &LogView::imgFrame)
      .Field("imgMono", &LogView::imgMono)
      .Field("txtFps", &LogView::txtFps)
      .Field("txtMono", &LogView::txtMono);
});
}  // namespace

std::string ToLowerText(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void LogView::Awake() {
  if (btnContent) {
    engine::Ref<LogView> self(this);
    clickListener_ = btnContent->onClick.AddListener([self] {
      if (LogView* v = self.get()) v->OnClickLog();
    });
  }
}

void LogView::OnDestroy() {
  if (btnContent && clickListener_) btnContent->onClick.RemoveListener(clickListener_);
  clickListener_ = 0;
}

void LogView::OnClickLog() {
  RuntimeConsole* root = RuntimeConsole::instance.get();
  if (!root || !root->consoleAll || !_Cache) return;
  root->consoleAll->ShowFullLog(this, _Cache->index);
}

void LogView::SetLog(const LogCachePtr& cache) {
  _Cache = cache;
  if (!cache || !cache->log) return;
  if (txtContent) txtContent->text = cache->log->condition;
  SetLogType(cache->log->type);
  _Tmp = ToLowerText(cache->log->condition);
  SetFps(cache->fps);
  SetMono(cache->mono);
}

void LogView::SetLogType(ConsoleLogType type) {
  if (RuntimeConsole* root = RuntimeConsole::instance.get()) root->SetTypeIcon(imgType.get(), type);
}

void LogView::SetFps(int32_t fps) {
  _Fps = fps;
  if (txtFps) txtFps->text = fmt::format("{}", fps);
}

void LogView::SetMono(float mono) {
  _Mono = mono;
  if (txtMono) txtMono->text = fmt::format("{:.1f}", mono);
}

void LogView::ShowFps(bool value) {
  if (imgFrame) imgFrame->gameObject()->SetActive(value);
}

void LogView::ShowMono(bool value) {
  if (imgMono) imgMono->gameObject()->SetActive(value);
}

void LogView::SetBackground(engine::Color c) {
  if (!btnContent) return;
  if (engine::Image* img = btnContent->image()) img->color = c;
}

void LogView::SetBgColor(int32_t index) { SetBackground(index % 2 != 0 ? _ColItemWhite : _ColItemBlack); }

void LogView::SetFullBgColor() { SetBackground(_ColItemBlue); }

bool LogView::Check(const std::string& str) const { return _Tmp.find(ToLowerText(str)) != std::string::npos; }

void LogView::Dispose() {
  gameObject()->SetActive(false);
  _Fps = 0;
  _Mono = 0;
  if (txtFps) txtFps->text.clear();
  if (txtMono) txtMono->text.clear();
}

}  // namespace console
