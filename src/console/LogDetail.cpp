// Detail-text holder: registered so that scenes and copied trees carry its reference.
#include "console/LogDetail.h"

#include "platform/engine/ComponentRegistry.h"

namespace console {
namespace {
const engine::ComponentRegistrar<LogDetail> kRegister("LogDetail",
                                                      [](auto& f) { f.Field("txtDetail", &LogDetail::txtDetail); });
}  // namespace
}  // namespace console
