// The content version and built-in bundle list readers: accepted and refused texts.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resources/ContentTexts.h"

namespace {

using content_texts::ParseBuiltinBundleList;
using content_texts::ParseContentVersion;

TEST(ContentTextsTest, ContentVersionTable) {
  const struct {
    std::string text;
    std::optional<int> value;
  } cases[] = {
      {"7\n", 7},
      {" \t42\r\n", 42},
      {"+3", 3},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"  \n", std::nullopt},
      {"-", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {std::string("5\0", 2), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseContentVersion(c.text), c.value) << "'" << c.text << "'";
}

TEST(ContentTextsTest, BuiltinBundleListTable) {
  using List = std::vector<std::string>;
  const struct {
    std::string text;
    List list;
  } cases[] = {
      {R"(["core", "ui_common"])", {"core", "ui_common"}},
      {R"(["core", )" + std::string(200, '[') + std::string(200, ']') + "]", {}},  // nested past the limit
      {"[]", {}},
      {R"(["core", 3])", {}},
      {R"(["core", null])", {}},
      {R"({"core": 1})", {}},
      {R"("core")", {}},
      {R"(["core")", {}},
      {"", {}},
      {"[1e99999]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseBuiltinBundleList(c.text), c.list) << c.text;
}

}  // namespace
