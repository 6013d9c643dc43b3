// Reading JSON that comes from outside the program (settings, prefabs, content build inputs):
// whole regular files, and documents whose nesting is bounded.
//
//   nlohmann::json doc = engine::ParseJson(engine::ReadRegularFile(path), "settings file '" + path + "'");
//
// A document nested deeper than kMaxJsonDepth is refused before it is parsed: writing, comparing
// and walking a value recurse once per level, so a hostile depth would overflow the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {

// Deepest nesting of arrays and objects that ParseJson accepts.
inline constexpr size_t kMaxJsonDepth = 128;

// A file that cannot be read as a whole. what() names the path; reason() is the cause alone
// ("it is a folder, not a file", "No such file or directory").
class FileReadError : public std::runtime_error {
 public:
  FileReadError(const std::string& what, std::string reason) : std::runtime_error(what), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// A JSON document that is not valid or nests too deep; what() starts with the document's label.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole of a regular file. Throws FileReadError: "cannot open '<path>': <cause>", or
// "cannot read '<path>': it is a folder, not a file" (or "it is not a regular file", or the
// cause of a failed read). A FIFO or device is refused without reading from it.
std::string ReadRegularFile(const std::string& path);

// The depth of the deepest array or object in text; brackets inside strings do not count.
// Counting stops once the depth passes limit.
size_t JsonNestingDepth(std::string_view text, size_t limit = kMaxJsonDepth);

// Parses text as one JSON document. Throws JsonReadError "<label>: nested deeper than 128
// levels" or "<label>: not valid JSON (<the parser's message>)".
nlohmann::json ParseJson(std::string_view text, const std::string& label);
// The same without an error: none when text is not valid JSON or nests too deep.
std::optional<nlohmann::json> TryParseJson(std::string_view text);

}  // namespace engine
