// Shows the loading screen's bar and text on the terminal: one line, rewritten in place on a
// terminal, a new line per change of tenth or text otherwise.
//   [##########----------]  50%  12.34M/56.78M (1.05M/s)
// Other lines (the engine log, the application's reports) go out through PrintLine, which keeps
// them off the bar: the bar is cleared before such a line and drawn again below it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/engine/Widgets.h"

class TerminalProgress : public engine::Component {
 public:
  engine::Ref<engine::Slider> slider;
  engine::Ref<engine::Text> text;
  std::FILE* out = stdout;

  // The line for a bar value (0 to 1) and a download text.
  static std::string Line(float value, const std::string& downloadText);
  // Writes text and a line feed to `to` without mixing it into a bar drawn in place. Safe from
  // any thread.
  static void PrintLine(std::FILE* to, std::string_view text);
  // Ends the in-place line (at shutdown).
  static void Finish();

 protected:
  void Start() override;
  void LateUpdate() override;

 private:
  bool tty_ = false;
  std::string last_;
  int lastTenth_ = -1;
  std::string lastText_;
};
