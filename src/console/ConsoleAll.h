// The console's full panel: the searchable, filterable list of every delivered entry.
//
// This holds what the console root calls; the panel's list, filters, search and detail view
// are built on top of it. The two calls stay virtual so tests can observe the root.
#pragma once

#include <cstdint>

#include "console/Log.h"
#include "platform/engine/Component.h"

namespace console {

class ConsoleAll : public engine::Component {
 public:
  // Shows or hides the panel's scene object.
  virtual void SetActive(bool value);
  // One drained entry with the root's FPS and heap figures at delivery.
  virtual void AddLog(const LogPtr& log, int32_t fps, float mono);
};

}  // namespace console
