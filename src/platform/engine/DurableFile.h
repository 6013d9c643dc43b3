// Crash-safe whole-file writes: a file that must survive a kill or a power loss is written to a
// temporary file beside it, flushed to disk, renamed over the target, and the folder is flushed
// too, so the target always holds either its old content or all of the new.
//
//   engine::WriteFileDurably(dir / "catalog.json", text);
//   engine::WriteFileDurably(cachePath, [&](const engine::DurableSink& put) {
//     for (...) put(chunk.data(), chunk.size());       // streamed content
//   });
//   engine::WriteFileDurablyInBackground(cachePath, fill, onFailure);  // the disk waits elsewhere
//
// The temporary file is "..tmp<pid>.<name>" beside the target, created anew (O_EXCL). No outside
// name can take that shape (a name holding ".." is refused by engine::IsSafePathComponent), so
// only our own temporary files look like it. A process killed before its rename leaves that file
// behind; RemoveStaleTemporaryFiles() clears the ones whose process is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace engine {

// Appends bytes to the file being written; throws std::runtime_error when the write fails.
using DurableSink = std::function<void(const uint8_t* data, size_t size)>;

// Writes bytes as the whole of path (file mode `mode`, whatever the umask). Throws
// std::runtime_error naming the path and the cause; the temporary file is then removed and the
// target keeps its old content. The parent folder must exist. Once the rename has taken place the
// write counts as done: a folder flush that fails after it is logged as a warning.
void WriteFileDurably(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);
// The same with content produced by fill, which may throw to abandon the write.
void WriteFileDurably(const std::filesystem::path& path, const std::function<void(const DurableSink&)>& fill,
                      unsigned mode = 0644);

// Files that must change together (a catalog and its hash): each is staged, flushed under its
// temporary name, then the caller renames them into place in the order it needs, and flushes
// their folder. StageFileDurably throws like WriteFileDurably (the temporary file is removed);
// RenameStagedFile throws std::runtime_error naming path when the rename fails (the temporary file
// stays for the caller to remove); SyncFolderOf flushes path's folder, a failure being a warning.
void StageFileDurably(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);
void RenameStagedFile(const std::filesystem::path& path);
void SyncFolderOf(const std::filesystem::path& path);

// Writes like WriteFileDurably, but only up to the bytes: fill runs on the calling thread and
// puts them into the temporary file; flushing it, renaming it into place and flushing the folder
// follow, in that order, on the process's background writer (one thread, joined at exit after it
// has finished every write), so the caller does not wait for the disk. Throws like
// WriteFileDurably for a failure up to then. A later failure removes the temporary file (the
// target keeps its old content) and is handed to onFailure on the writer's thread: it must be
// thread-safe and hold nothing that can die first. A second write of a target waits for the
// first to finish.
void WriteFileDurablyInBackground(const std::filesystem::path& path,
                                  const std::function<void(const DurableSink&)>& fill,
                                  std::function<void(const std::string& error)> onFailure = nullptr,
                                  unsigned mode = 0644);
// Blocks until every background write begun so far has finished (in place, or failed).
void FinishBackgroundWrites();

// Flushes a folder's entries to disk (after a rename, a new file or a removal inside it).
// Throws std::runtime_error when the folder cannot be opened or flushed.
void SyncFolder(const std::filesystem::path& folder);

// The temporary file WriteFileDurably uses for path in this process ("..tmp<pid>.<name>" in the
// folder of path), and the one a process with that pid uses.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path);
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path, pid_t pid);

// Removes the temporary files "..tmp<pid>.<name>" in folder whose writing process no longer runs
// (regular files only; no other name is touched).
// Returns how many were removed; a folder that cannot be listed removes nothing.
size_t RemoveStaleTemporaryFiles(const std::filesystem::path& folder);

}  // namespace engine
