// TerminalProgress: the loading bar on the terminal.
#include "TerminalProgress.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <unistd.h>

namespace {

constexpr size_t kLineWidth = 72;

// The bar drawn in place, shared with the lines printed around it (any thread may log).
struct InPlaceBar {
  std::mutex mutex;
  std::FILE* out = nullptr;
  std::string line;  // empty: no bar on screen in place

  void Draw() {
    fmt::print(out, "\r{:<{}}", line, kLineWidth);
    std::fflush(out);
  }
  void Clear() {
    fmt::print(out, "\r{:<{}}\r", "", std::max(kLineWidth, line.size()));
    std::fflush(out);
  }
};

InPlaceBar& Bar() {
  static InPlaceBar* bar = new InPlaceBar();  // lives to the very end: threads may log at exit
  return *bar;
}

}  // namespace

std::string TerminalProgress::Line(float value, const std::string& downloadText) {
  constexpr int kWidth = 20;
  float v = std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, 1.0f);
  int filled = static_cast<int>(v * kWidth + 0.5f);
  std::string line =
      fmt::format("[{:#<{}}{:-<{}}] {:3d}%", "", filled, "", kWidth - filled, static_cast<int>(v * 100.0f + 0.5f));
  if (!downloadText.empty()) line += "  " + downloadText;
  return line;
}

void TerminalProgress::PrintLine(std::FILE* to, std::string_view text) {
  InPlaceBar& bar = Bar();
  std::lock_guard lock(bar.mutex);
  bool inPlace = !bar.line.empty();
  if (inPlace) bar.Clear();
  fmt::print(to, "{}\n", text);
  std::fflush(to);
  if (inPlace) bar.Draw();
}

void TerminalProgress::Start() { tty_ = isatty(fileno(out)) != 0; }

void TerminalProgress::LateUpdate() {
  if (!slider) return;
  float value = slider->value();
  std::string downloadText = text ? text->text : std::string();
  std::string line = Line(value, downloadText);
  if (line == last_) return;
  if (tty_) {
    InPlaceBar& bar = Bar();
    std::lock_guard lock(bar.mutex);
    bar.out = out;
    bar.line = line;
    bar.Draw();
  } else {
    int tenth = static_cast<int>(std::clamp(value, 0.0f, 1.0f) * 10.0f);
    if (tenth == lastTenth_ && downloadText == lastText_) return;
    lastTenth_ = tenth;
    lastText_ = downloadText;
    PrintLine(out, line);
  }
  last_ = line;
}

void TerminalProgress::Finish() {
  InPlaceBar& bar = Bar();
  std::lock_guard lock(bar.mutex);
  if (bar.line.empty()) return;
  fmt::print(bar.out, "\n");
  std::fflush(bar.out);
  bar.line.clear();
}
