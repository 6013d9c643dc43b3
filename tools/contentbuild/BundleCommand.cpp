// `bundle build DIR OUT`, `bundle encrypt IN OUT`, `bundle decrypt IN OUT`.
#include <filesystem>
#include <string>

#include "BundleSupport.h"
#include "CommandTable.h"
#include "FileIo.h"

namespace contentbuild {
namespace {

// Turns a folder into an encrypted bundle, or passes one existing file through the bundle
// transform. Encrypting and decrypting share a branch because the transform undoes itself, so the
// action word there only affects argument checking. A build assembles the plain bytes in memory
// and sends them through the same transform before one atomic write.
int RunBundle(Args& args) {
  const std::string action = args.Next("action (build, encrypt or decrypt)");
  if (action != "build" && action != "encrypt" && action != "decrypt")
    throw UsageError("unknown bundle action '" + action + "'");
  const std::string in = args.Next(action == "build" ? "DIR" : "IN");
  const std::string out = args.Next("OUT");
  args.ExpectEnd();
  if (action == "build") {
    std::string name = std::filesystem::path(in).lexically_normal().filename().string();
    // A trailing slash leaves filename() empty: for assets/ui/ the parent path assets/ui supplies
    // the name ui.
    if (name.empty()) name = std::filesystem::path(in).lexically_normal().parent_path().filename().string();
    RequirePlainName(name, "bundle name");
    WriteBinaryFileAtomic(out, TransformBundleBytes(BuildPlainBundle(in, name).bytes));
  } else {
    WriteBinaryFileAtomic(out, TransformBundleBytes(ReadBinaryFile(in)));
  }
  return 0;
}

const CommandRegistration kBundle{{
    "bundle",
    "bundle build DIR OUT | bundle encrypt IN OUT | bundle decrypt IN OUT",
    "builds an encrypted bundle from a folder of assets, or encrypts / decrypts a bundle file (bundlePassword, "
    "bundleSalt)",
    RunBundle,
}};

}  // namespace
}  // namespace contentbuild
