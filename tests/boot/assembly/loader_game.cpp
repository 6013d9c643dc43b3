// Game assemblies for the loader tests, one per LOADER_VARIANT: a full one, one without the
// entry type, one whose entry type lacks "Main", and one whose "Main" raises an error.
#include <stdexcept>
#include <string>

#include "platform/engine/Settings.h"
#include "platform/engine/WebRequest.h"
#include "platform/runtime/HotRuntime.h"

namespace {
void RecordMain() {
  int calls = std::stoi(engine::Settings::GetOr("loaderMainCalls", "0"));
  engine::Settings::SetValue("loaderMainCalls", std::to_string(calls + 1));
  engine::Settings::SetValue("loaderRequestsAtMain", std::to_string(engine::WebRequest::ActiveCount()));
}
}  // namespace

extern "C" void bootlayer_register_assembly(runtime::AssemblyBuilder& builder) {
#if LOADER_VARIANT == 0
  builder.AddType("HotFix.App").AddStaticMethod("Main", RecordMain);
#elif LOADER_VARIANT == 1
  builder.AddType("HotFix.Other").AddStaticMethod("Main", RecordMain);
#elif LOADER_VARIANT == 2
  builder.AddType("HotFix.App").AddStaticMethod("Start", RecordMain);
#else
  builder.AddType("HotFix.App").AddStaticMethod("Main", [] { throw std::runtime_error("entry point failed"); });
#endif
}
