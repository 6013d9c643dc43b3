// Shows the loading screen's bar and text on the terminal: one line, rewritten in place on a
// terminal, a new line per change of tenth or text otherwise.
//   [##########----------]  50%  12.34M/56.78M (1.05M/s)
#pragma once

#include <cstdio>
#include <string>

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
  // Ends the in-place line (at shutdown).
  void Finish();

 protected:
  void Start() override;
  void LateUpdate() override;

 private:
  bool tty_ = false;
  bool shown_ = false;
  std::string last_;
  int lastTenth_ = -1;
  std::string lastText_;
};
