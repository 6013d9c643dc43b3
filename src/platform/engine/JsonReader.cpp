// Whole-file reading and bounded JSON parsing for outside input.
#include "platform/engine/JsonReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace engine {

namespace {

// Reads a regular file through a descriptor that closes itself on every exit, and parses JSON text
// only after a linear scan has bounded its nesting. Both parsers share that scan and differ in how
// they report failure: one throws, the other returns an empty optional.
[[noreturn]] void Fail(const char* verb, const std::string& path, const std::string& reason) {
  throw FileReadError(fmt::format("cannot {} '{}': {}", verb, path, reason), reason);
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string ReadRegularFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer before it can be refused.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) Fail("open", path, std::strerror(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) Fail("read", path, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) Fail("read", path, "it is a folder, not a file");
  if (!S_ISREG(st.st_mode)) Fail("read", path, "it is not a regular file");
  std::string out;
  // The size is only a reservation hint; the loop reads to end of file, so a length that changes
  // meanwhile does no harm.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("read", path, std::strerror(errno));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

size_t JsonNestingDepth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // A backslash shields exactly one character, so an escaped quote does not end the string and
      // a bracket after it stays uncounted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Stopping at limit + 1 is enough for the callers' > test: with limit 128, 200 open brackets
      // return 129.
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Bracket kinds are not matched, and a surplus closer is ignored so the unsigned depth
      // cannot wrap; validity is left to the parser.
      --depth;
    }
  }
  return deepest;
}

nlohmann::json ParseJson(std::string_view text, const std::string& label) {
  if (JsonNestingDepth(text) > kMaxJsonDepth)
    throw JsonReadError(fmt::format("{}: nested deeper than {} levels", label, kMaxJsonDepth));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {  // parse_error, and out_of_range for a number past double's range
    throw JsonReadError(fmt::format("{}: not valid JSON ({})", label, e.what()));
  }
}

std::optional<nlohmann::json> TryParseJson(std::string_view text) {
  if (JsonNestingDepth(text) > kMaxJsonDepth) return std::nullopt;
  // With exceptions off, invalid text yields a discarded value instead of a throw.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace engine
