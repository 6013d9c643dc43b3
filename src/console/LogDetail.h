// A holder of one detail text; no behaviour.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Widgets.h"

namespace console {

class LogDetail : public engine::Component {
 public:
  engine::Ref<engine::Text> txtDetail;
};

}  // namespace console
