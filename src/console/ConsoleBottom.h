// The bar under the full panel's list: column switches, the opened entry's detail area, and
// the unsafe-top-band adjustment.
//
// This holds what the console root and the mini badge call; the bar's widgets and detail view
// are built on top of it. The two calls stay virtual so tests can observe their callers.
#pragma once

#include "platform/engine/Component.h"

namespace console {

class ConsoleBottom : public engine::Component {
 public:
  // Shows or hides the bar.
  virtual void SetActive(bool value);
  // Moves the console clear of the screen's unsafe top band when the root's notchSupport is on.
  virtual void AdjustScreen();
};

}  // namespace console
