// Prefab reader: engine::Prefab::Parse on arbitrary text, with the engine's UI component types
// registered. It throws PrefabError or returns a document that reads again from its own JSON.
#include <cstdint>
#include <string>

#include "common/FuzzSupport.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Prefab.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Debug::SetConsoleOutput(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string json;
  try {
    json = engine::Prefab::Parse(fuzz_support::Text(data, size), "fuzz").ToJson(-1);
  } catch (const engine::PrefabError&) {
    return 0;
  }
  try {
    (void)engine::Prefab::Parse(json, "again");
  } catch (const engine::PrefabError&) {
    fuzz_support::Check(false, "a parsed prefab reads again from its own JSON");
  }
  return 0;
}
