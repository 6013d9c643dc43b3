// Reading outside JSON: whole regular files only, and a bound on nesting.
#include "platform/engine/JsonReader.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "common/TempDir.h"

using namespace engine;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

std::string Nested(size_t depth, const std::string& open = "[", const std::string& close = "]",
                   const std::string& inner = "") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonReaderTest, NestingDepthCountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    size_t depth;
  } cases[] = {
      {"", 0},
      {"7", 0},
      {"[]", 1},
      {R"({"a": [1, {"b": []}], "c": {}})", 4},
      {R"(["[[[", "{{", "\"[[["])", 1},  // brackets and escaped quotes inside strings
      {R"(["a\\", [[]]])", 3},           // an escaped back-slash ends before the quote
      {"]]][[", 2},                      // stray closers do not go below zero
      {Nested(128), 128},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonNestingDepth(c.text), c.depth) << c.text;
  // Counting stops once past the limit.
  EXPECT_EQ(JsonNestingDepth(std::string(1000000, '['), 128), 129u);
}

TEST(JsonReaderTest, ParseRefusesNestingPastTheBound) {
  EXPECT_EQ(ParseJson(Nested(kMaxJsonDepth), "doc").dump().size(), 2 * kMaxJsonDepth);
  EXPECT_EQ(ParseJson(Nested(kMaxJsonDepth, R"({"a":)", "}", "1"), "doc").size(), 1u);
  for (const std::string& text :
       {Nested(kMaxJsonDepth + 1), Nested(100000, R"({"a":)", "}"), std::string(100000, '[')}) {
    try {
      ParseJson(text, "settings file 'x'");
      ADD_FAILURE() << "accepted depth " << JsonNestingDepth(text, 1u << 20);
    } catch (const JsonReadError& e) {
      EXPECT_EQ(std::string(e.what()), "settings file 'x': nested deeper than 128 levels");
    }
  }
  try {
    ParseJson("{\"a\": ", "doc");
    ADD_FAILURE();
  } catch (const JsonReadError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("doc: not valid JSON ([json.exception.parse_error", 0), 0u) << e.what();
  }
}

TEST(JsonReaderTest, ReadsRegularFilesAndSaysWhatElseItFound) {
  TempDir dir("bootlayer-json-reader");
  WriteFile(dir / "a.json", std::string("{\"k\": \"\0\"}", 10));
  EXPECT_EQ(ReadRegularFile((dir / "a.json").string()), std::string("{\"k\": \"\0\"}", 10));
  WriteFile(dir / "empty", "");
  EXPECT_EQ(ReadRegularFile((dir / "empty").string()), "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // reading it would wait for a writer

  struct Case {
    std::string path;
    std::string what;
    std::string reason;
  } cases[] = {
      {dir.str(), "cannot read '" + dir.str() + "': it is a folder, not a file", "it is a folder, not a file"},
      {(dir / "fifo").string(), "cannot read '" + (dir / "fifo").string() + "': it is not a regular file",
       "it is not a regular file"},
      {(dir / "missing").string(), "cannot open '" + (dir / "missing").string() + "': No such file or directory",
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      ReadRegularFile(c.path);
      ADD_FAILURE() << "read " << c.path;
    } catch (const FileReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
      EXPECT_EQ(e.reason(), c.reason);
    }
  }
}

}  // namespace
