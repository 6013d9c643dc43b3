// The internal-identifier transform, the built-in bundle list and the remote catalog location.
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/AssetBundle.h"
#include "resource_system_fixture.h"

using namespace resource_test;
using engine::LogType;

namespace {

class ResourceSystemLocationTest : public ResourceSystemFixture {
 protected:
  std::shared_ptr<content::ResourceLocation> Bundle(const std::string& key = "b1.bundle",
                                                    const std::string& bundleName = "b1",
                                                    const std::string& hash = "h1") {
    auto options = std::make_shared<content::AssetBundleRequestOptions>();
    options->BundleName = bundleName;
    options->Hash = hash;
    return std::make_shared<content::ResourceLocation>(key, "http://remote.test/" + key, "AesAssetBundleProvider",
                                                       std::type_index(typeid(content::IAssetBundleResource)),
                                                       content::LocationList{}, options, key);
  }
  fs::path MyCache() const { return Data() / "MyCache"; }
  fs::path Candidate(int n) const {
    switch (n) {
      case 1: return MyCache() / "b1" / "h1" / "__data";
      case 2: return fs::path(engine::Caching::currentCacheForWritingPath()) / "b1" / "h1" / "__data";
      case 3: return Data() / "b1" / "h1" / "__data";
      default: return MyCache() / "__data";
    }
  }
  // Loads the main catalog through the content system's initialisation.
  void InitializeWith(const std::string& catalog) {
    ShipContentSettings(catalog);
    auto h = content::ContentSystem::InitializeAsync();
    ASSERT_TRUE(StepUntil([&] { return h.IsDone(); }));
    ASSERT_EQ(h.Status(), content::AsyncOperationStatus::Succeeded) << h.ErrorMessage();
  }
};

TEST_F(ResourceSystemLocationTest, CandidatesInOrderWithTheirLogLines) {
  struct Case {
    std::vector<int> present;
    int expected;  // 0: the internal identifier
  };
  const Case cases[] = {{{1, 2, 3, 4}, 1}, {{2, 3, 4}, 2}, {{3, 4}, 3}, {{4}, 4},
                        {{}, 0},           {{1}, 1},       {{2}, 2},    {{3}, 3}};
  ResourceSystem& rs = System();
  auto location = Bundle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    for (int n = 1; n <= 4; ++n) fs::remove(Candidate(n));
    for (int n : c.present) WriteFile(Candidate(n), "bundle");
    logs->Clear();
    std::string got = ResourceSystemTestAccess::Transform(rs, *location);
    if (c.expected == 0) {
      EXPECT_EQ(got, "http://remote.test/b1.bundle");
      EXPECT_TRUE(AasLines().empty());
    } else {
      EXPECT_EQ(got, Candidate(c.expected).string());
      if (c.expected == 1) {
        EXPECT_TRUE(AasLines().empty());
      } else {
        EXPECT_EQ(AasLines(), std::vector<std::string>{"[AAS] 从缓存路径" + std::to_string(c.expected) +
                                                       "加载: b1.bundle -> " + Candidate(c.expected).string()});
      }
      if (c.expected > 1) {
        EXPECT_TRUE(logs->Contains(LogType::Log, "[AAS] 从缓存路径"));
      }
    }
  }
}

TEST_F(ResourceSystemLocationTest, SharedCacheFileAnswersBundlesWhoseNameOrHashMakesNoPath) {
  // Candidate 4 uses neither name nor hash: it is tested for every bundle that is not built in.
  struct Case {
    const char* name;
    std::string bundleName;
    std::string hash;
  };
  const Case cases[] = {{"empty hash", "b1", ""}, {"hash with a separator", "b1", "a/b"}, {"empty name", "", "h1"}};
  ResourceSystem& rs = System();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto location = Bundle("b1.bundle", c.bundleName, c.hash);
    fs::remove(Candidate(4));
    logs->Clear();
    EXPECT_EQ(ResourceSystemTestAccess::Transform(rs, *location), "http://remote.test/b1.bundle");
    WriteFile(Candidate(4), "bundle");
    EXPECT_EQ(ResourceSystemTestAccess::Transform(rs, *location), Candidate(4).string());
    EXPECT_EQ(AasLines(), std::vector<std::string>{"[AAS] 从缓存路径4加载: b1.bundle -> " + Candidate(4).string()});
  }
}

TEST_F(ResourceSystemLocationTest, BuiltInBundlesResolveToThePackageWithoutTouchingTheCache) {
  ResourceSystem& rs = System();
  rs._bundleCacheList = {"other.bundle", "b1.bundle"};
  WriteFile(Candidate(1), "cached");
  EXPECT_EQ(ResourceSystemTestAccess::Transform(rs, *Bundle()), (Runtime() / "BuiltinBundles" / "b1.bundle").string());
  EXPECT_TRUE(AasLines().empty());
  // The match is exact: another key goes through the candidates.
  EXPECT_EQ(ResourceSystemTestAccess::Transform(rs, *Bundle("B1.bundle")), Candidate(1).string());
}

TEST_F(ResourceSystemLocationTest, KeysThatCouldLeaveTheBuiltInFolderAreNotBuiltIn) {
  ResourceSystem& rs = System();
  rs._bundleCacheList = {"../b1.bundle"};
  EXPECT_EQ(ResourceSystemTestAccess::Transform(rs, *Bundle("../b1.bundle")), "http://remote.test/../b1.bundle");
}

TEST_F(ResourceSystemLocationTest, LocationsWithoutBundleOptionsKeepTheirIdentifier) {
  ResourceSystem& rs = System();
  rs._bundleCacheList = {"asset"};
  for (int n = 1; n <= 4; ++n) WriteFile(Candidate(n), "bundle");
  content::ResourceLocation asset("asset", "Assets/x.bytes", "BundledAssetProvider",
                                  std::type_index(typeid(engine::TextAsset)), {}, nullptr, "asset");
  EXPECT_EQ(ResourceSystemTestAccess::Transform(rs, asset), "Assets/x.bytes");
}

TEST_F(ResourceSystemLocationTest, BuiltInListReadAndTransformInstalled) {
  WriteFile(Runtime() / "BuiltinBundles" / "AssetBundleNames.json", R"(["b1.bundle", "ui.bundle"])");
  ResourceSystem& rs = System();
  int calls = 0;
  ResourceSystemTestAccess::SetupBuiltin(rs, [&] { ++calls; });
  ASSERT_TRUE(StepUntilNet([&] { return calls > 0; }));
  EXPECT_EQ(rs._bundleCacheList, (std::vector<std::string>{"b1.bundle", "ui.bundle"}));
  const auto& transform = content::ContentSystem::InternalIdTransformFunc();
  ASSERT_TRUE(transform);
  EXPECT_EQ(transform(*Bundle()), (Runtime() / "BuiltinBundles" / "b1.bundle").string());
  EXPECT_FALSE(logs->Contains("SetupBuiltinAssetBundles Error"));
}

TEST_F(ResourceSystemLocationTest, BuiltInListMissingOrMalformedLeavesAnEmptyList) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool errorLine;
  };
  const Case cases[] = {{"missing", std::nullopt, true},
                        {"empty", "", false},
                        {"not json", "b1.bundle", false},
                        {"object", R"({"b1.bundle": 1})", false},
                        {"array with a number", R"(["b1.bundle", 2])", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Runtime() / "BuiltinBundles");
    if (c.text) WriteFile(Runtime() / "BuiltinBundles" / "AssetBundleNames.json", *c.text);
    ResourceSystem& rs = System();
    rs._bundleCacheList = {"stale"};
    logs->Clear();
    int calls = 0;
    ResourceSystemTestAccess::SetupBuiltin(rs, [&] { ++calls; });
    ASSERT_TRUE(StepUntilNet([&] { return calls > 0; }));
    EXPECT_TRUE(rs._bundleCacheList.empty());
    EXPECT_TRUE(content::ContentSystem::InternalIdTransformFunc());
    bool errorLine = false;
    for (const auto& l : logs->lines())
      if (l.type == LogType::Error && l.message.rfind("[AAS] SetupBuiltinAssetBundles Error", 0) == 0 &&
          l.message.size() > std::string("[AAS] SetupBuiltinAssetBundles Error").size())
        errorLine = true;
    EXPECT_EQ(errorLine, c.errorLine);
    // Every bundle then goes through the candidate search.
    EXPECT_EQ(content::ContentSystem::InternalIdTransformFunc()(*Bundle()), "http://remote.test/b1.bundle");
  }
}

TEST_F(ResourceSystemLocationTest, RemoteLocationBeforeAndAfterTheMainCatalogLoads) {
  System();
  EXPECT_EQ(ResourceSystem::GetRemoteLocation(), "");
  EXPECT_FALSE(logs->Contains("GetRemoteLocation Error"));

  ResourceInfo::BaseUrl = "http://127.0.0.1:9/Zentra21";
  nlohmann::json catalog = {{"formatVersion", 1},
                            {"locatorId", "MainContentCatalog"},
                            {"remoteHash", "{ResourceInfo.BaseUrl}/Linux/catalog_Zentra21.hash"},
                            {"remoteCatalog", "{ResourceInfo.BaseUrl}/Linux/catalog_Zentra21.json"},
                            {"locations", nlohmann::json::array()}};
  InitializeWith(catalog.dump());
  EXPECT_EQ(ResourceSystem::GetRemoteLocation(), "http://127.0.0.1:9/Zentra21/Linux/");
}

TEST_F(ResourceSystemLocationTest, RemoteLocationSkipsCatalogsWithoutRemoteCopyAndOthers) {
  System();
  WriteFile(Runtime() / "settings.json", R"({"catalogs": ["local.json", "dlc.json", "catalog_Zentra21.json"]})");
  WriteFile(Runtime() / "local.json", CatalogText("Local"));
  WriteFile(Runtime() / "dlc.json", CatalogText("Dlc", "http://127.0.0.1:9/dlc/"));
  WriteFile(Runtime() / "catalog_Zentra21.json", CatalogText("MainContentCatalog", "http://127.0.0.1:9/main/x/"));
  auto h = content::ContentSystem::InitializeAsync();
  ASSERT_TRUE(StepUntil([&] { return h.IsDone(); }));
  ASSERT_EQ(content::ContentSystem::ResourceLocatorInfos().size(), 3u);
  EXPECT_EQ(ResourceSystem::GetRemoteLocation(), "http://127.0.0.1:9/main/x/");
  EXPECT_FALSE(logs->Contains("GetRemoteLocation Error"));
}

TEST_F(ResourceSystemLocationTest, RemoteLocationWithoutAContentSystemIsAnErrorAndEmpty) {
  content::ContentSystem::Shutdown();
  EXPECT_EQ(ResourceSystem::GetRemoteLocation(), "");
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] GetRemoteLocation Error : ContentSystem.m_Instance is absent"));
}

}  // namespace
