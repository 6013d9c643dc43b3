// Bundle building helpers.
#include "BundleSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "FileIo.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/SafeName.h"
#include "platform/engine/Stream.h"
#include "resources/SeekableAesStream.h"

namespace fs = std::filesystem;

namespace contentbuild {

// Checks names, packs a folder into a plain bundle and applies the bundle cipher. Both commands
// build in two steps, BuildPlainBundle and then TransformBundleBytes, so a caller can still
// measure the plain bytes in between. Failures surface as std::runtime_error, which is why the
// invalid_argument of the name check is converted here.
void RequirePlainName(const std::string& name, const std::string& what) {
  try {
    engine::RequireSafePathComponent(name, what);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(e.what());
  }
}

void RequireBuiltinBundleName(const std::string& name, const std::string& what) {
  RequirePlainName(name, what);
  const std::string list = kBuiltinListFile;
  auto sameIgnoringCase = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
  // The four-iterator form also compares lengths, so a name that is merely a prefix of the list's
  // file name passes.
  if (std::equal(name.begin(), name.end(), list.begin(), list.end(), sameIgnoringCase))
    throw std::runtime_error(what + " '" + name + "' cannot be used: the built-in bundle list " + list +
                             " is written beside the built-in bundles");
}

PlainBundle BuildPlainBundle(const std::string& folder, const std::string& bundleName) {
  if (!fs::is_directory(folder)) throw std::runtime_error("'" + folder + "' is not a folder");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    // With an error code a failed status query does not throw; the entry falls through to the
    // refusal below, which names it.
    std::error_code ec;
    if (e.is_directory(ec))
      throw std::runtime_error("bundle folder '" + folder + "' holds a sub-folder: " + e.path().string());
    // Only what the bundle can hold becomes an asset and so an address.
    if (!e.is_regular_file(ec))
      throw std::runtime_error("bundle folder '" + folder + "' holds '" + e.path().filename().string() +
                               "', which is not a regular file");
    files.push_back(e.path());
  }
  // Directory iteration has no defined order; sorting keeps the asset order the same from run to
  // run, and with it the order handed to Build.
  std::sort(files.begin(), files.end());
  if (files.empty()) throw std::runtime_error("bundle folder '" + folder + "' holds no files");
  PlainBundle out;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> assets;
  for (const auto& f : files) {
    out.assets.push_back(f.filename().string());
    assets.emplace_back(out.assets.back(), ReadBinaryFile(f.string()));
  }
  out.bytes = engine::AssetBundle::Build(bundleName, assets);
  return out;
}

std::vector<uint8_t> TransformBundleBytes(const std::vector<uint8_t>& bytes) {
  // Reading through the stream applies the keystream; so does writing.
  auto out = std::make_shared<engine::MemoryStream>();
  // The stream shares ownership of out, so the transformed bytes can be collected from out
  // afterwards.
  SeekableAesStream s(out);
  s.Write(bytes.data(), bytes.size());
  return out->ToArray();
}

}  // namespace contentbuild
