// Bundle format reader: engine::AssetBundle::LoadFromStream on arbitrary bytes, with and without
// the CRC check, then every asset the table names is read. A bundle either fails to load (null)
// or loads with every asset inside the file.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/FuzzSupport.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Debug::SetConsoleOutput(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  for (int withCrc = 0; withCrc < 2; ++withCrc) {
    auto stream = std::make_shared<engine::MemoryStream>(bytes, false);
    uint32_t crc = 0;
    if (withCrc) {
      crc = engine::AssetBundle::ComputeCrc(*stream);
      stream->Seek(0, engine::SeekOrigin::Begin);
      if (crc == 0) continue;
    }
    auto bundle = engine::AssetBundle::LoadFromStream(stream, crc);
    if (!bundle) continue;
    for (const auto& entry : bundle->entries()) {
      fuzz_support::Check(entry.offset <= size && entry.size <= size - entry.offset, "asset lies inside the file");
      auto asset = bundle->LoadAsset(entry.name);
      fuzz_support::Check(asset != nullptr, "a named asset loads");
    }
    (void)bundle->LoadAsset("\x01not-in-the-table");
    bundle->Unload(true);
  }
  return 0;
}
