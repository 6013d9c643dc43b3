// `payload pack IN OUT` and `payload unpack IN OUT`: the game-code payload writer and reader.
#include <string>

#include "CommandTable.h"
#include "FileIo.h"
#include "boot/ZipUtility.h"

namespace contentbuild {
namespace {

int RunPayload(Args& args) {
  const std::string action = args.Next("action (pack or unpack)");
  if (action != "pack" && action != "unpack") throw UsageError("unknown payload action '" + action + "'");
  const std::string in = args.Next("IN");
  const std::string out = args.Next("OUT");
  args.ExpectEnd();
  const auto input = ReadBinaryFile(in);
  const auto result = action == "pack" ? ZipUtility::CompressBytes2(input) : ZipUtility::DecompressBytes2(input);
  WriteBinaryFileAtomic(out, result);
  return 0;
}

const CommandRegistration kPayload{{
    "payload",
    "payload pack IN OUT | payload unpack IN OUT",
    "writes (pack) or reads (unpack) a game-code payload with the key and IV from the settings",
    RunPayload,
}};

}  // namespace
}  // namespace contentbuild
