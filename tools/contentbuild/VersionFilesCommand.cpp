// `builtin-list OUT KEY...` and `res-version OUT NUMBER`: the built-in bundle list and the
// content version file.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BundleSupport.h"
#include "CommandTable.h"
#include "FileIo.h"

namespace contentbuild {
namespace {

int RunBuiltinList(Args& args) {
  const std::string out = args.Next("OUT");
  nlohmann::json list = nlohmann::json::array();
  while (!args.Empty()) {
    std::string key = args.Next("KEY");
    RequireBuiltinBundleName(key, "built-in bundle key");
    list.push_back(key);
  }
  std::string text = list.dump();
  WriteBinaryFileAtomic(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return 0;
}

int RunResVersion(Args& args) {
  const std::string out = args.Next("OUT");
  const std::string number = args.Next("NUMBER");
  args.ExpectEnd();
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    throw UsageError("NUMBER must be a 32-bit whole number, not '" + number + "'");
  std::string text = std::to_string(v) + "\n";
  WriteBinaryFileAtomic(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return 0;
}

const CommandRegistration kBuiltinList{{"builtin-list", "builtin-list OUT [KEY...]",
                                        "writes the built-in bundle list (AssetBundleNames.json): a JSON array of keys",
                                        RunBuiltinList}};
const CommandRegistration kResVersion{
    {"res-version", "res-version OUT NUMBER", "writes the content version file (res_version.txt)", RunResVersion}};

}  // namespace
}  // namespace contentbuild
