// Bundle files from outside: any bytes load as a bundle whose assets read back, or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/AssetBundle.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (engine::Debug::SetConsoleOutput(false), true);
  (void)quiet;
  auto stream = std::make_shared<engine::MemoryStream>(std::vector<uint8_t>(data, data + size), false);
  if (auto bundle = engine::AssetBundle::LoadFromStream(stream, size % 7 == 0 ? 0x12345678u : 0u)) {
    for (const auto& name : bundle->GetAllAssetNames()) bundle->LoadAsset(name);
    bundle->Unload(true);
  }
  return 0;
}
