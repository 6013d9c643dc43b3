// File rules of the local catalogs: durable whole-file writes, copies, name patterns.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace catalog_files {

// Writes text as the whole file (UTF-8, no byte-order mark) with engine::WriteFileDurably, so
// that the target holds either the old or the new text, also after a power loss. Throws
// std::runtime_error with the path on failure.
void WriteAllText(const std::filesystem::path& path, const std::string& text);

// Copies a file over target the same way (the whole copy appears at once).
void CopyReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a catalog and its hash over another pair as one: both copies are first written and
// flushed under temporary names; then the target's hash goes, the catalog is renamed into place
// and the hash last. A failure before that point (a source that cannot be read, a copy that
// cannot be written) leaves the target pair as it was; one after it, like a kill, leaves a target
// catalog without a hash beside it, which counts as no pair. Throws std::runtime_error.
void CopyPairReplace(const std::filesystem::path& from, const std::filesystem::path& fromHash,
                     const std::filesystem::path& to, const std::filesystem::path& toHash);

// Regular files of dir whose names start with prefix and end with suffix, in listing order.
// Throws std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::filesystem::path> Matching(const std::filesystem::path& dir, const std::string& prefix,
                                            const std::string& suffix);

bool Exists(const std::string& path);

}  // namespace catalog_files
