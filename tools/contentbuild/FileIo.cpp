// Whole-file reading and crash-safe writing.
#include "FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/engine/DurableFile.h"
#include "platform/engine/JsonReader.h"

namespace fs = std::filesystem;

namespace contentbuild {

// Reads whole files and replaces outputs by writing beside them and renaming. OutputSet extends
// this to several files: Write stages each one and records its target, Commit renames them in
// recorded order, and the destructor cleans up if Commit did not finish its renames.
std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
  std::string bytes = engine::ReadRegularFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void WriteBinaryFileAtomic(const std::string& path, const uint8_t* data, size_t size) {
  engine::WriteFileDurably(path, std::string_view(reinterpret_cast<const char*>(data), size));
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ra = fs::weakly_canonical(fs::absolute(a, ea), ea);
  fs::path rb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  // Resolved paths can match even when the file does not exist yet; the check below adds hard
  // links.
  if (!ea && !eb && ra == rb) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

OutputSet::~OutputSet() {
  if (committed_) return;
  std::error_code ec;
  for (const auto& t : targets_) fs::remove(engine::TemporaryPathFor(t), ec);
  // Innermost first, because fs::remove deletes only empty folders; one that has gained other
  // content stays.
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) fs::remove(*it, ec);
}

void OutputSet::MakeFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing. For out/a/b with
  // only out present, this collects b then a, and the loop below creates a then b.
  for (fs::path p = folder; !p.empty() && fs::symlink_status(p, ec).type() == fs::file_type::not_found;
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::create_directory(*it);  // throws filesystem_error naming the path
    madeFolders_.push_back(*it);
  }
}

void OutputSet::Write(const fs::path& target, std::string_view bytes, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(target, ec)) throw std::runtime_error("cannot write '" + target.string() + "': it is a folder");
  if (createFolders_ && target.has_parent_path()) MakeFolders(target.parent_path());
  // A target written twice is listed once; a second entry would make Commit rename a temporary
  // file that is already gone.
  if (std::find(targets_.begin(), targets_.end(), target) == targets_.end()) targets_.push_back(target);
  engine::WriteFileDurably(engine::TemporaryPathFor(target), bytes, mode);
}

void OutputSet::Commit() {
  std::set<fs::path> folders;
  for (const auto& t : targets_) {
    if (std::rename(engine::TemporaryPathFor(t).c_str(), t.c_str()) != 0)
      throw std::runtime_error("cannot replace '" + t.string() + "': " + std::strerror(errno));
    // A bare file name has no parent path, so the current folder is flushed for it.
    folders.insert(t.has_parent_path() ? t.parent_path() : fs::path("."));
  }
  // Set before the flushing, so that an error there does not make the destructor undo a finished
  // commit.
  committed_ = true;
  for (const auto& f : folders) {
    engine::SyncFolder(f);
    engine::RemoveStaleTemporaryFiles(f);  // left by a run that was killed before its commit
  }
}

}  // namespace contentbuild
