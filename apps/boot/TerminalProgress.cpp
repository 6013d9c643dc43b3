// TerminalProgress: the loading bar on the terminal.
#include "TerminalProgress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <unistd.h>

std::string TerminalProgress::Line(float value, const std::string& downloadText) {
  constexpr int kWidth = 20;
  float v = std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, 1.0f);
  int filled = static_cast<int>(v * kWidth + 0.5f);
  std::string line = fmt::format("[{:#<{}}{:-<{}}] {:3d}%", "", filled, "", kWidth - filled, static_cast<int>(v * 100.0f + 0.5f));
  if (!downloadText.empty()) line += "  " + downloadText;
  return line;
}

void TerminalProgress::Start() { tty_ = isatty(fileno(out)) != 0; }

void TerminalProgress::LateUpdate() {
  if (!slider) return;
  float value = slider->value();
  std::string downloadText = text ? text->text : std::string();
  std::string line = Line(value, downloadText);
  if (line == last_) return;
  if (tty_) {
    fmt::print(out, "\r{:<72}", line);
    std::fflush(out);
  } else {
    int tenth = static_cast<int>(std::clamp(value, 0.0f, 1.0f) * 10.0f);
    if (tenth == lastTenth_ && downloadText == lastText_) return;
    lastTenth_ = tenth;
    lastText_ = downloadText;
    fmt::print(out, "{}\n", line);
  }
  last_ = line;
  shown_ = true;
}

void TerminalProgress::Finish() {
  if (shown_ && tty_) fmt::print(out, "\n");
  shown_ = false;
}
