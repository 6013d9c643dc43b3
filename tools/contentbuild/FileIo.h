// Whole-file reading and crash-safe writing for the content build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace contentbuild {

// The whole of a regular file; std::runtime_error naming the path when it cannot be read (a
// folder or a FIFO says so).
std::vector<uint8_t> ReadBinaryFile(const std::string& path);
// Writes the bytes as the whole of `path` durably (engine::WriteFileDurably): `path` holds
// either its old content or all of the new; std::runtime_error on failure.
void WriteBinaryFileAtomic(const std::string& path, const uint8_t* data, size_t size);
inline void WriteBinaryFileAtomic(const std::string& path, const std::vector<uint8_t>& data) {
  WriteBinaryFileAtomic(path, data.data(), data.size());
}

// Whether two paths name the same file, however spelled: the same path once resolved (".",
// "..", symbolic links), or, for files that exist, the same file (device and inode: hard links too).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Output files that appear together or not at all. Write() puts each file's bytes, flushed to
// disk, under its temporary name beside the target ("..tmp<pid>.<name>"); Commit() renames them
// all into place. A set destroyed without Commit() removes its temporary files and the folders
// it created, so a failed command leaves the existing outputs as they were.
//
//   OutputSet out(/*createFolders=*/true);
//   out.Write(dir / "a.bundle", bytes);        // std::runtime_error on failure
//   out.Write(dir / "catalog.json", text);
//   out.Commit();
class OutputSet {
 public:
  explicit OutputSet(bool createFolders = false) : createFolders_(createFolders) {}
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Stages the whole content of target (file mode `mode`, whatever the umask). With
  // createFolders, missing parent folders are made (and removed again if the set fails).
  void Write(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);
  void Write(const std::filesystem::path& target, const std::vector<uint8_t>& bytes, unsigned mode = 0644) {
    Write(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
  }
  // Renames every staged file over its target and flushes their folders (removing there the
  // temporary files of runs that were killed before their commit).
  void Commit();

 private:
  void MakeFolders(const std::filesystem::path& folder);

  bool createFolders_;
  bool committed_ = false;
  std::vector<std::filesystem::path> targets_;      // in the order first written
  std::vector<std::filesystem::path> madeFolders_;  // outermost first
};

}  // namespace contentbuild
