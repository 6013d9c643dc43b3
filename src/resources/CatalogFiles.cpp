// File rules of the local catalogs.
#include "resources/CatalogFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/engine/DurableFile.h"
#include "platform/engine/JsonReader.h"

namespace fs = std::filesystem;

namespace catalog_files {

void WriteAllText(const fs::path& path, const std::string& text) { engine::WriteFileDurably(path, text); }

void CopyReplace(const fs::path& from, const fs::path& to) { WriteAllText(to, engine::ReadRegularFile(from.string())); }

void CopyPairReplace(const fs::path& from, const fs::path& fromHash, const fs::path& to, const fs::path& toHash) {
  const std::string catalog = engine::ReadRegularFile(from.string());
  const std::string hash = engine::ReadRegularFile(fromHash.string());
  auto dropStaged = [&] {
    ::unlink(engine::TemporaryPathFor(to).c_str());
    ::unlink(engine::TemporaryPathFor(toHash).c_str());
  };
  try {
    engine::StageFileDurably(to, catalog);
    engine::StageFileDurably(toHash, hash);
    // From here until the hash is renamed the target catalog has no hash beside it: no pair, as
    // a kill would leave it too. The hash comes last so that a pair is always one.
    if (::unlink(toHash.c_str()) != 0 && errno != ENOENT)
      throw std::runtime_error("cannot remove '" + toHash.string() + "': " + std::strerror(errno));
    engine::RenameStagedFile(to);
    engine::RenameStagedFile(toHash);
  } catch (...) {
    dropStaged();
    throw;
  }
  engine::SyncFolderOf(toHash);
}

std::vector<fs::path> Matching(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (name.size() < prefix.size() + suffix.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    out.push_back(entry.path());
  }
  return out;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace catalog_files
