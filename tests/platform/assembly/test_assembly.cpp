// A minimal game assembly: one type with a static method that records its call.
#include "platform/engine/Settings.h"
#include "platform/runtime/HotRuntime.h"

extern "C" void bootlayer_register_assembly(runtime::AssemblyBuilder& builder) {
  builder.AddType("HotFix.App").AddStaticMethod("Main", [] { engine::Settings::SetValue("testAssemblyMain", "called"); });
  builder.AddType("Throws").AddStaticMethod("Main", [] { throw std::runtime_error("entry failed"); });
}
