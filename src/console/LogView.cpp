// Full-panel list row.
#include "console/LogView.h"

#include <locale.h>

#include <cwctype>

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

namespace {

// The case rules of the C library's UTF-8 locale, which every glibc system carries; null when it
// cannot be made, and then only ASCII letters are lowered.
locale_t CaseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// The code point of the well-formed UTF-8 sequence at s[i] and its length; 0 for a malformed one.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = b(0);
  size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (len == 0 || lead > 0xF4 || i + len > s.size()) return 0;
  cp = lead & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void AppendLowerText(std::string_view s, std::string& out) {
  const locale_t locale = CaseLocale();
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) {  // not UTF-8: the byte is kept
      out += c;
      ++i;
      continue;
    }
    if (locale) {
      const wint_t lower = towlower_l(static_cast<wint_t>(cp), locale);
      if (lower != static_cast<wint_t>(cp) && lower <= 0x10FFFF) cp = static_cast<char32_t>(lower);
    }
    AppendUtf8(out, cp);
    i += len;
  }
}

std::string ToLowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendLowerText(s, out);
  return out;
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
