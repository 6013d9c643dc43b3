// Shared pieces of the bundle and catalog commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace contentbuild {

struct PlainBundle {
  std::vector<uint8_t> bytes;       // the plain bundle file
  std::vector<std::string> assets;  // its asset names (the file names), sorted
};

// The plain bundle of a folder: its regular files (sorted by name) are the assets, addressed by
// file name; the bundle is named after the folder. Anything else in the folder (a sub-folder, a
// FIFO, a dangling link) is refused by name.
PlainBundle BuildPlainBundle(const std::string& folder, const std::string& bundleName);
// Encrypts or decrypts (the same transform) with the bundle key from the settings.
std::vector<uint8_t> TransformBundleBytes(const std::vector<uint8_t>& bytes);
// Throws std::runtime_error unless name is a plain file or folder name.
void RequirePlainName(const std::string& name, const std::string& what);

// The built-in bundle list, written beside the built-in bundles (package/aa/BuiltinBundles).
inline constexpr const char* kBuiltinListFile = "AssetBundleNames.json";
// Throws std::runtime_error unless name can name a built-in bundle: a plain name that is not the
// built-in list's own file name, in any letter case (a package may be unpacked where case is
// ignored), which the list would overwrite.
void RequireBuiltinBundleName(const std::string& name, const std::string& what);

}  // namespace contentbuild
