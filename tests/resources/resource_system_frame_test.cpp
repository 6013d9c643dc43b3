// Resource system frame: the log writer, the callbacks, the fields set by the lifecycle, the
// catalog state names and the version order.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resource_system_fixture.h"
#include "resources/AADownloadState.h"
#include "resources/VersionNumber.h"

using namespace resource_test;
using engine::LogType;
using testing_support::LogLine;

namespace {

class ResourceSystemFrameTest : public ResourceSystemFixture {};

std::vector<std::pair<LogType, std::string>> Lines(const testing_support::LogCapture& logs) {
  std::vector<std::pair<LogType, std::string>> out;
  for (const LogLine& l : logs.lines()) out.emplace_back(l.type, l.message);
  return out;
}

TEST_F(ResourceSystemFrameTest, WriteAASLogLevelsAndForwardedTags) {
  struct Case {
    int level;
    std::vector<LogType> engineTypes;
    std::string tag;
  };
  const Case cases[] = {{0, {LogType::Log}, "[INFO]"},
                        {1, {LogType::Warning}, "[WARNING]"},
                        {2, {LogType::Error}, "[ERROR]"},
                        {3, {}, "[INFO]"},
                        {-1, {}, "[INFO]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    std::vector<std::string> forwarded;
    ABResDownloadProxy::WriteToLogFile = [&](const std::string& line) { forwarded.push_back(line); };
    logs->Clear();
    ResourceSystemTestAccess::WriteAASLog("[AAS] Network Not Reachable", c.level);
    auto lines = Lines(*logs);
    ASSERT_EQ(lines.size(), c.engineTypes.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].first, c.engineTypes[i]);
      EXPECT_EQ(lines[i].second, "[AAS] Network Not Reachable");
    }
    EXPECT_EQ(forwarded, std::vector<std::string>{"[ResourceSystem] " + c.tag + " [AAS] Network Not Reachable"});
  }
}

TEST_F(ResourceSystemFrameTest, WithoutWriterEachLineIsFollowedByTheMissingWriterWarning) {
  ResourceSystemTestAccess::WriteAASLog("[AAS] 一", 2);
  ResourceSystemTestAccess::WriteAASLog("[AAS] two", 3);
  auto lines = Lines(*logs);
  const std::vector<std::pair<LogType, std::string>> expected = {
      {LogType::Error, "[AAS] 一"},
      {LogType::Warning, "[AAS] ABResDownloadProxy.WriteToLogFile 为 null，无法写入日志: [AAS] 一"},
      {LogType::Warning, "[AAS] ABResDownloadProxy.WriteToLogFile 为 null，无法写入日志: [AAS] two"}};
  EXPECT_EQ(lines, expected);
}

TEST_F(ResourceSystemFrameTest, AThrowingWriterIsReportedAndTheCallerGoesOn) {
  ABResDownloadProxy::WriteToLogFile = [](const std::string&) { throw std::runtime_error("disk full"); };
  EXPECT_NO_THROW(ResourceSystemTestAccess::WriteAASLog("[AAS] x", 0));
  const std::vector<std::pair<LogType, std::string>> expected = {{LogType::Log, "[AAS] x"},
                                                                 {LogType::Warning, "[AAS] 日志记录失败: disk full"}};
  EXPECT_EQ(Lines(*logs), expected);
}

TEST_F(ResourceSystemFrameTest, WriterRegisteredLaterIsUsedFromTheNextLine) {
  ResourceSystemTestAccess::WriteAASLog("[AAS] a", 0);
  std::vector<std::string> forwarded;
  ABResDownloadProxy::WriteToLogFile = [&](const std::string& line) { forwarded.push_back(line); };
  ResourceSystemTestAccess::WriteAASLog("[AAS] b", 0);
  EXPECT_EQ(forwarded, std::vector<std::string>{"[ResourceSystem] [INFO] [AAS] b"});
}

TEST_F(ResourceSystemFrameTest, SetCallBackKeepsFourCallbacksAndAlwaysReplacesTheNoUpdateOne) {
  ResourceSystem& rs = System();
  std::vector<std::string> calls;
  rs.SetCallBack([&](int64_t n) { calls.push_back("need " + std::to_string(n)); }, [&] { calls.push_back("complete"); },
                 [&] { calls.push_back("noupdate"); },
                 [&](float p, float t) { calls.push_back(std::to_string(p + t)); }, [&] { calls.push_back("failed"); });
  rs.SetCallBack(nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(rs.OnCheckCompleteUpdate && rs.OnCompleteDownload && rs.OnUpdate && rs.OnDownloadFailed);
  EXPECT_FALSE(rs.OnCheckCompleteNoUpdate);
  rs.OnCheckCompleteUpdate(7);
  rs.OnCompleteDownload();
  rs.OnDownloadFailed();
  EXPECT_EQ(calls, (std::vector<std::string>{"need 7", "complete", "failed"}));

  rs.SetCallBack(
      nullptr, [&] { calls.push_back("complete2"); }, [&] { calls.push_back("noupdate2"); }, nullptr, nullptr);
  rs.OnCompleteDownload();
  rs.OnCheckCompleteNoUpdate();
  EXPECT_EQ(calls.back(), "noupdate2");
  EXPECT_EQ(calls[calls.size() - 2], "complete2");
}

TEST_F(ResourceSystemFrameTest, FieldsAfterCreationAndStart) {
  ResourceSystem& rs = System();
  EXPECT_EQ(rs.WWWProtoHead(), "");
  EXPECT_EQ(rs._defaultRemoteLoadPath, std::string(kCdn) + "/Zentra21");
  EXPECT_EQ(rs._catalogNameInResources, "catalog_Zentra21_json");
  EXPECT_EQ(rs._catalogName, "catalog_Zentra21.json");
  EXPECT_EQ(rs._bakCatalogName, "catalog_Zentra21_Bak.json");
  EXPECT_EQ(rs._catalogPath, (dataDir->path() / "content_data").string());
  EXPECT_EQ(rs.totalDownloadSize, 0);
  EXPECT_TRUE(rs._bundleCacheList.empty());
  rs._updateKeys.push_back("stale");
  Step();
  EXPECT_TRUE(rs._updateKeys.empty());  // a new list when the component starts
  EXPECT_FALSE(ResourceInfo::BaseUrl.has_value());
}

TEST(AADownloadStateTest, NamesAndValues) {
  EXPECT_EQ(NameOf(AADownloadState::None), "None");
  EXPECT_EQ(NameOf(AADownloadState::UpdateCatalogFailed), "UpdateCatalogFailed");
  EXPECT_EQ(NameOf(AADownloadState::UpdateCatalogSucceed), "UpdateCatalogSucceed");
  EXPECT_EQ(NameOf(AADownloadState::DownloadSucceed), "DownloadSucceed");
  EXPECT_EQ(NameOf(static_cast<AADownloadState>(7)), "7");
  EXPECT_EQ(static_cast<int>(AADownloadState::DownloadSucceed), 3);
}

TEST(VersionNumberTest, OrderTable) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"1.2.0", "1.2", 1},
      {"1.2", "1.2.0", -1},
      {"1.2", "1.2", 0},
      {"1.10", "1.9", 1},
      {"2.0", "10.0", -1},
      {"1.2.3.4", "1.2.3.4", 0},
      {"1.2.3.5", "1.2.3.4", 1},
      {"01.2", "1.2", 0},
      {"0.0", "0.0.0.0", -1},
      {"1", "1.0", std::nullopt},
      {"1.2.3.4.5", "1.0", std::nullopt},
      {"1.a", "1.0", std::nullopt},
      {"", "1.0", std::nullopt},
      {"1..2", "1.0", std::nullopt},
      {"1.2 ", "1.2", std::nullopt},
      {"-1.2", "1.2", std::nullopt},
      {"1.2147483648", "1.0", std::nullopt},
      {"1.2147483647", "1.0", 1},
      {"1.2.", "1.2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order);
  }
}

TEST(VersionNumberTest, RecordedAgainstInstalledTable) {
  struct Case {
    const char* recorded;
    const char* installed;
    VersionOrder order;
  };
  const Case cases[] = {
      // Two to four numbers: their order, an absent component lower than a present one.
      {"1.2.0", "1.2", VersionOrder::Higher},
      {"1.2", "1.2.0", VersionOrder::Lower},
      {"1.2", "1.2", VersionOrder::Equal},
      {"01.2", "1.2", VersionOrder::Equal},
      // Identical texts are equal whatever they hold.
      {"1.0.0-beta", "1.0.0-beta", VersionOrder::Equal},
      {"beta", "beta", VersionOrder::Equal},
      // Otherwise the leading numbers both texts have, where they differ.
      {"1.2.4-rc1", "1.2.3", VersionOrder::Higher},
      {"1.2.10x", "1.2.9", VersionOrder::Higher},
      {"2", "1.9", VersionOrder::Higher},
      {"1.2.3-rc1", "1.2.4", VersionOrder::Lower},
      {"1.0.0", "7", VersionOrder::Lower},
      // Where they do not differ, or a text has none, nothing is proven.
      {"1.2.3-rc1", "1.2.3", VersionOrder::Unknown},
      {"1.2.3", "1.2.3-rc1", VersionOrder::Unknown},
      {"1.2.0.1-x", "1.2.0", VersionOrder::Unknown},
      {"1.0.beta", "1.0.0", VersionOrder::Unknown},
      {"beta", "1.0", VersionOrder::Unknown},
      {"", "1.0", VersionOrder::Unknown},
      {"1.99999999999", "1.2", VersionOrder::Higher},  // numbers of any length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recorded) + " vs " + c.installed);
    EXPECT_EQ(OrderOfVersionTexts(c.recorded, c.installed), c.order);
  }
}

}  // namespace
