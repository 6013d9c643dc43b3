// A minimal game assembly: one type with a static method that records its call. Built with
// TEST_ASSEMBLY_NO_ENTRY it has no registration function (a library the runtime refuses).
#include "platform/engine/Settings.h"
#include "platform/runtime/HotRuntime.h"

#ifndef TEST_ASSEMBLY_NO_ENTRY
extern "C" void bootlayer_register_assembly(runtime::AssemblyBuilder& builder) {
  builder.AddType("HotFix.App").AddStaticMethod("Main", [] {
    engine::Settings::SetValue("testAssemblyMain", "called");
  });
  builder.AddType("Throws").AddStaticMethod("Main", [] { throw std::runtime_error("entry failed"); });
}
#else
extern "C" int test_assembly_without_entry() { return 1; }
#endif
