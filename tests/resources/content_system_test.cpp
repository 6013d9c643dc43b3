// The content system: initialisation, catalogs and their updates, placeholders, downloads,
// loads by address, reference counts, released running operations, bundle cache clean-up.
#include "platform/content/ContentSystem.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bundle_test_support.h"
#include "common/LoopbackServer.h"
#include "platform/content/ContentHash.h"

using namespace bundle_tests;
using content::AsyncOperationStatus;
using content::ContentSystem;
using content::MergeMode;
using nlohmann::json;
using testing_support::LoopbackServer;
namespace fs = std::filesystem;

namespace {

// Adds to BundleFixture what the catalog tests share: a builder for a small two-location catalog,
// writers for the settings and bundle files, and lookups over the live catalogs and the log.
// ContentSystem is called through static functions, so its state carries over from one scenario to
// the next within a test until Shutdown drops it. That is why tests with several rounds begin each
// one with Shutdown.
class ContentSystemTest : public BundleFixture {
 protected:
  // A catalog whose one bundle lies at bundleId, with an extra key to tell versions apart.
  static json Catalog(const std::string& bundleId, const std::string& marker, const std::string& remoteBase = "") {
    // nlohmann::json turns a braced list into an object only when each of its elements is a pair
    // that starts with a string. So {"keys", {marker}} becomes the member "keys" holding a
    // one-element list, and "locations" becomes a list of two objects. The order of those two
    // matters to tests that edit the result: locations[0] is the bundle "core", and locations[1]
    // is the asset that depends on it.
    json c = {{"formatVersion", 1},
              {"locatorId", "MainContentCatalog"},
              {"providers", {"AesAssetBundleProvider"}},
              {"locations",
               {{{"primaryKey", "core"},
                 {"internalId", bundleId},
                 {"provider", "AesAssetBundleProvider"},
                 {"type", "Bundle"},
                 {"keys", {"BaseResLabel"}},
                 {"bundle", {{"bundleName", "core"}, {"hash", "h1"}, {"bundleSize", 1234}}}},
                {{"primaryKey", "GameDataFile"},
                 {"internalId", "GameDataFile"},
                 {"provider", "BundledAssetProvider"},
                 {"type", "TextAsset"},
                 {"keys", {marker}},
                 {"dependencies", {"core"}}}}}};
    if (!remoteBase.empty()) {
      c["remoteHash"] = remoteBase + "/catalog_Zentra21.hash";
      c["remoteCatalog"] = remoteBase + "/catalog_Zentra21.json";
    }
    return c;
  }
  // Names the catalog by its bare file name, so the same settings serve a catalog in either
  // folder: initialisation looks for that name in the content data folder first and then beside
  // settings.json in the package. A test that calls this must still write the catalog itself.
  void WriteSettings() {
    fs::create_directories(ContentSystem::RuntimePath());
    testing_support::WriteFile(fs::path(ContentSystem::RuntimePath()) / "settings.json",
                               json{{"catalogs", {"catalog_Zentra21.json"}}}.dump());
  }
  // Writes the encrypted bundle into the test's data folder and returns its path, which can stand
  // as a location's internal id. Loads then need no server.
  std::string LocalBundle() {
    auto file = dataDir->path() / "core.bundle";
    testing_support::WriteFile(file, Text(encrypted));
    return file.string();
  }
  // Joins the whole log into one text, one message per line, to be printed when a log expectation
  // fails.
  std::string LogText() const {
    std::string text;
    for (const auto& m : logs->messages()) text += m + "\n";
    return text;
  }
  // True as soon as one of the loaded locators finds something under the key. As each catalog
  // version carries its own marker key, this tells which version is live, and a false answer for
  // the old marker shows that the old version was replaced and not kept beside the new one.
  bool HasKey(const std::string& key) {
    for (const auto& l : ContentSystem::ResourceLocators())
      if (!l->Locate(key).empty()) return true;
    return false;
  }
  // Tests register their routes first, then call Start, and build addresses with Url only
  // afterwards. Catalogs that point at the server are therefore written after Start.
  LoopbackServer server;
};

// Initialises twice with the same settings. The first run has only the package's catalog, the
// second also one in the content data folder, which must win although the package's file is still
// there.
TEST_F(ContentSystemTest, InitialisesFromContentDataFolderBeforePackage) {
  WriteSettings();
  testing_support::WriteFile(fs::path(ContentSystem::RuntimePath()) / "catalog_Zentra21.json",
                             Catalog("x", "package").dump());
  auto init = ContentSystem::InitializeAsync();
  EXPECT_FALSE(init.IsDone());  // completes in a later frame
  Step();
  ASSERT_EQ(init.Status(), AsyncOperationStatus::Succeeded) << init.ErrorMessage();
  EXPECT_TRUE(HasKey("package"));
  EXPECT_EQ(init.Result()->LocatorId(), "MainContentCatalog");
  ContentSystem::Release(init);

  // Drops the first run's catalog, so that the marker "data" can come only from the second
  // initialisation and a remaining "package" would mean that both files had been read.
  ContentSystem::Shutdown();
  fs::create_directories(ContentSystem::ContentDataPath());
  testing_support::WriteFile(fs::path(ContentSystem::ContentDataPath()) / "catalog_Zentra21.json",
                             Catalog("x", "data").dump());
  // The hash is written with a line break at its end but expected without one below: the text is
  // trimmed when read, otherwise it would never equal a hash given without the break.
  testing_support::WriteFile(fs::path(ContentSystem::ContentDataPath()) / "catalog_Zentra21.hash", "hash-of-data\n");
  auto again = ContentSystem::InitializeAsync();
  ASSERT_TRUE(again.WaitForCompletion());
  EXPECT_TRUE(HasKey("data"));
  EXPECT_FALSE(HasKey("package"));
  EXPECT_EQ(ContentSystem::ResourceLocatorInfos().at(0).LocalHash, "hash-of-data");
  ContentSystem::Release(again);
}

// A folder (or anything but a regular file) where the content data folder's catalog should be is
// passed over for the package's catalog, as a missing one is, with a warning that says so.
TEST_F(ContentSystemTest, FolderInPlaceOfTheDataCatalogFallsBackToThePackage) {
  WriteSettings();
  testing_support::WriteFile(fs::path(ContentSystem::RuntimePath()) / "catalog_Zentra21.json",
                             Catalog("x", "package").dump());
  testing_support::WriteFile(fs::path(ContentSystem::RuntimePath()) / "catalog_Zentra21.hash", "package-hash");
  // The folder bears the catalog's own file name, so a mere test for existence would pick it. Only
  // a test for a regular file sends initialisation on to the package.
  const fs::path folder = fs::path(ContentSystem::ContentDataPath()) / "catalog_Zentra21.json";
  fs::create_directories(folder);
  auto init = ContentSystem::InitializeAsync();
  ASSERT_TRUE(init.WaitForCompletion()) << init.ErrorMessage();
  EXPECT_TRUE(HasKey("package"));
  // The hash has to come from the same place as the catalog it describes. Paired with a hash from
  // elsewhere, a later update check would compare the wrong version.
  EXPECT_EQ(ContentSystem::ResourceLocatorInfos().at(0).LocalHash, "package-hash");
  EXPECT_TRUE(logs->Contains(engine::LogType::Warning, "Content system initialisation: '" + folder.string() +
                                                           "' is not a regular file; the package's catalog '"))
      << LogText();
  EXPECT_FALSE(logs->Contains(engine::LogType::Error, "")) << LogText();
  ContentSystem::Release(init);
}

// Fails at two successive stages. The first run has no settings.json at all; the second has the
// settings but a catalog that does not parse. Each stage has its own error text, so a failure in
// the wrong place does not pass.
TEST_F(ContentSystemTest, InitialisationFailuresAreReported) {
  auto none = ContentSystem::InitializeAsync();
  none.WaitForCompletion();
  EXPECT_EQ(none.Status(), AsyncOperationStatus::Failed);
  EXPECT_NE(none.ErrorMessage().find("cannot read the content settings"), std::string::npos) << none.ErrorMessage();
  ContentSystem::Release(none);

  ContentSystem::Shutdown();
  WriteSettings();
  testing_support::WriteFile(fs::path(ContentSystem::RuntimePath()) / "catalog_Zentra21.json", "{ not json");
  auto bad = ContentSystem::InitializeAsync();
  bad.WaitForCompletion();
  EXPECT_EQ(bad.Status(), AsyncOperationStatus::Failed);
  EXPECT_NE(bad.ErrorMessage().find("not valid JSON"), std::string::npos) << bad.ErrorMessage();
  ContentSystem::Release(bad);
}

TEST_F(ContentSystemTest, PlaceholdersExpandFromStaticTexts) {
  std::string root = "https://cdn.example/Zentra21";
  // The text is registered as a function and not as a value. It captures root by reference, so the
  // assignment further down changes what later expansions give without a second registration.
  ContentSystem::RegisterStaticText("ResourceInfo.BaseUrl", [&] { return root; });
  // A known name is replaced and an unknown one stays as written, braces included, so "{Unknown}"
  // comes through untouched instead of turning into an empty path segment.
  EXPECT_EQ(ContentSystem::ExpandPlaceholders("{ResourceInfo.BaseUrl}/Android/{Unknown}/x"),
            "https://cdn.example/Zentra21/Android/{Unknown}/x");
  root = "http://127.0.0.1:9/Zentra21";  // read when expanded
  auto path = dataDir->path() / "c.json";
  testing_support::WriteFile(
      path, Catalog("{ResourceInfo.BaseUrl}/Android/core.bundle", "m", "{ResourceInfo.BaseUrl}/Android").dump());
  auto h = ContentSystem::LoadContentCatalogAsync(path.string());
  ASSERT_TRUE(h.WaitForCompletion());
  EXPECT_EQ(h.Result()->Locate("core").at(0)->InternalId(), "http://127.0.0.1:9/Zentra21/Android/core.bundle");
  auto info = ContentSystem::ResourceLocatorInfos().at(0);
  ASSERT_TRUE(info.HashLocation());
  EXPECT_EQ(info.HashLocation()->InternalId(), "http://127.0.0.1:9/Zentra21/Android/catalog_Zentra21.hash");
  ContentSystem::Release(h);
}

TEST_F(ContentSystemTest, ChecksAndUpdatesCatalogsAgainstRemoteHash) {
  // The remote catalog names its own address, known once the server runs.
  auto remoteText = std::make_shared<std::string>();
  // Both texts are held through shared pointers because the handlers must be registered before
  // Start, while the contents need the address that exists only after it. The handlers read the
  // pointers at request time, so filling them in before the first request is enough.
  auto remoteHash = std::make_shared<std::string>();
  server.raw().Get("/Android/catalog_Zentra21.json", [remoteText](const httplib::Request&, httplib::Response& res) {
    res.set_content(*remoteText, "application/json");
  });
  server.raw().Get("/Android/catalog_Zentra21.hash", [remoteHash](const httplib::Request&, httplib::Response& res) {
    res.set_content(*remoteHash, "text/plain");
  });
  server.Start();
  std::string base = server.Url("/Android");
  *remoteText = Catalog("x", "remote-version", base).dump(2);
  *remoteHash = content::ContentHashText(*remoteText) + "\n";

  // The local hash "h1" differs from the one served, and that difference is what makes the check
  // report an update. The remote text is indented with dump(2) so that the later comparison shows
  // the served bytes being stored as they came, not a catalog written out anew.
  auto path = dataDir->path() / "catalog_local.json";
  testing_support::WriteFile(path, Catalog("x", "local-version", base).dump());
  testing_support::WriteFile(dataDir->path() / "catalog_local.hash", "h1");
  auto load = ContentSystem::LoadContentCatalogAsync(path.string());
  ASSERT_TRUE(load.WaitForCompletion());
  ContentSystem::Release(load);

  auto check = ContentSystem::CheckForCatalogUpdates(false);
  ASSERT_TRUE(StepUntilNet([&] { return check.IsDone(); }));
  ASSERT_EQ(check.Status(), AsyncOperationStatus::Succeeded) << check.ErrorMessage();
  // The check yields the locator ids of the catalogs that have a newer remote version, and these
  // ids are what UpdateCatalogs takes.
  EXPECT_EQ(*check.Result(), std::vector<std::string>{"MainContentCatalog"});
  ContentSystem::Release(check);

  auto update = ContentSystem::UpdateCatalogs({"MainContentCatalog"}, false);
  ASSERT_TRUE(StepUntilNet([&] { return update.IsDone(); }));
  ASSERT_EQ(update.Status(), AsyncOperationStatus::Succeeded) << update.ErrorMessage();
  ASSERT_EQ(update.Result()->size(), 1u);
  // The new catalog takes the place of the old one under the same locator id. If both stayed
  // loaded, old keys would go on resolving.
  EXPECT_TRUE(HasKey("remote-version"));
  EXPECT_FALSE(HasKey("local-version"));
  fs::path dir = ContentSystem::ContentDataPath();
  // The update is stored under the remote file name, not as catalog_local.json, and that is the
  // name WriteSettings gives to initialisation. The hash file is kept exactly as served, with its
  // line break.
  EXPECT_EQ(testing_support::ReadFile(dir / "catalog_Zentra21.json"), Catalog("x", "remote-version", base).dump(2));
  EXPECT_EQ(testing_support::ReadFile(dir / "catalog_Zentra21.hash"), *remoteHash);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2u);  // no temporary file left
  ContentSystem::Release(update);

  // After the update the local hash matches the remote one: nothing more to update.
  // (waited for synchronously this time: the wait runs the requests itself)
  auto recheck = ContentSystem::CheckForCatalogUpdates(false);
  // A successful wait hands back the result, a failed one gives nothing. Checking ids before its
  // contents keeps "the check failed" apart from "the check found no updates", which is an empty
  // list.
  auto ids = recheck.WaitForCompletion();
  ASSERT_TRUE(ids) << recheck.ErrorMessage();
  EXPECT_TRUE(ids->empty());
  ContentSystem::Release(recheck);
}

// Two ways to fail at different steps. Under /a the hash request answers 404, so the check itself
// fails. Under /b the check succeeds because a hash is served, and the update then fails on a
// catalog without its list of locations. After both, the local version must still be in use.
TEST_F(ContentSystemTest, FailedChecksAndBadRemoteCatalogsChangeNothing) {
  server.Serve("/a/catalog_Zentra21.hash", "", {.status = 404});
  server.Serve("/b/catalog_Zentra21.hash", "h2");
  server.Serve("/b/catalog_Zentra21.json", "{\"formatVersion\": 1, \"locatorId\": \"MainContentCatalog\"}");
  server.Start();
  for (const char* folder : {"/a", "/b"}) {
    SCOPED_TRACE(folder);
    // Forgets the previous folder's catalog, so that this round checks only the addresses written
    // below.
    ContentSystem::Shutdown();
    auto path = dataDir->path() / "catalog_local.json";
    testing_support::WriteFile(path, Catalog("x", "local-version", server.Url(folder)).dump());
    auto load = ContentSystem::LoadContentCatalogAsync(path.string());
    ASSERT_TRUE(load.WaitForCompletion());
    ContentSystem::Release(load);
    auto check = ContentSystem::CheckForCatalogUpdates(false);
    ASSERT_TRUE(StepUntilNet([&] { return check.IsDone(); }));
    // Comparing the two char pointers directly would compare addresses and not texts, hence the
    // std::string.
    if (std::string(folder) == "/a") {
      EXPECT_EQ(check.Status(), AsyncOperationStatus::Failed);
      EXPECT_NE(check.ErrorMessage().find("404"), std::string::npos) << check.ErrorMessage();
    } else {
      ASSERT_EQ(check.Status(), AsyncOperationStatus::Succeeded);
      // An empty list of ids names no catalog in particular, yet the loaded catalog is still taken
      // up: the failure expected below comes from its remote version.
      auto update = ContentSystem::UpdateCatalogs({}, false);
      ASSERT_TRUE(StepUntilNet([&] { return update.IsDone(); }));
      EXPECT_EQ(update.Status(), AsyncOperationStatus::Failed);
      EXPECT_NE(update.ErrorMessage().find("'locations' is missing"), std::string::npos) << update.ErrorMessage();
      // Not even the folder may be created, as the catalog is refused before anything is written.
      EXPECT_FALSE(fs::exists(ContentSystem::ContentDataPath()));
      ContentSystem::Release(update);
    }
    EXPECT_TRUE(HasKey("local-version"));
    ContentSystem::Release(check);
  }
}

// A remote catalog that is refused logs why, and nothing of it is written: the local catalog and
// hash stay, so the next start finds the update again.
TEST_F(ContentSystemTest, RefusedRemoteCatalogsLogTheReasonAndWriteNothing) {
  const std::string good = Catalog("x", "remote-version").dump();
  // A valid catalog except for the bundle's name. Cached bundles lie at cache root, name, hash, so
  // "../core" would lead to a folder beside the cache root and not below it.
  json unsafe = Catalog("x", "remote-version");
  unsafe["locations"][0]["bundle"]["bundleName"] = "../core";
  // One byte past the cap, the smallest body that has to be refused. Being all spaces it is no
  // JSON either, but the size is the reason expected.
  const std::string big(ContentSystem::kMaxCatalogBytes + 1, ' ');
  struct Case {
    const char* folder;
    std::string catalog, hash;
    std::vector<std::string> reason;  // parts of the reason, in the error and in the log
  };
  // Apart from /mismatch, each case serves the true content hash of its text, so that the refusal
  // comes from the catalog itself and not from a hash that does not fit. In /mismatch it is the
  // other way round: the catalog is good and only the hash is wrong. That hash is served with a
  // line break but quoted without it in the message.
  const Case cases[] = {
      {"/mismatch",
       good,
       "0123456789abcdef0123456789abcdef\n",
       {"/mismatch/catalog_Zentra21.json' does not match its hash file '",
        "/mismatch/catalog_Zentra21.hash': the file says '0123456789abcdef0123456789abcdef', the catalog's content "
        "hash is '" +
            content::ContentHashText(good) + "'"}},
      {"/badjson",
       "{ not json",
       content::ContentHashText("{ not json"),
       {"/badjson/catalog_Zentra21.json': not valid JSON"}},
      {"/unsafe",
       unsafe.dump(),
       content::ContentHashText(unsafe.dump()),
       {"bundle name '../core' cannot be used in a path"}},
      {"/big",
       big,
       content::ContentHashText(big),
       {fmt::format("Response body larger than the limit of {} bytes", ContentSystem::kMaxCatalogBytes)}},
  };
  for (const Case& c : cases) {
    server.Serve(std::string(c.folder) + "/catalog_Zentra21.json", c.catalog);
    server.Serve(std::string(c.folder) + "/catalog_Zentra21.hash", c.hash);
  }
  server.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ContentSystem::Shutdown();
    // Without this, a message logged for an earlier case could satisfy the log expectations of
    // this one.
    logs->Clear();
    auto path = dataDir->path() / "catalog_local.json";
    // The local files are written once per case, before the loop over the two starts. The second
    // start therefore reads whatever the first left behind, and would find no update if the
    // refused hash had been stored.
    testing_support::WriteFile(path, Catalog("x", "local-version", server.Url(c.folder)).dump());
    testing_support::WriteFile(dataDir->path() / "catalog_local.hash", "h1");
    for (int start = 0; start < 2; ++start) {  // a second start finds the same update and is refused again
      ContentSystem::Shutdown();
      auto load = ContentSystem::LoadContentCatalogAsync(path.string());
      ASSERT_TRUE(load.WaitForCompletion());
      ContentSystem::Release(load);
      auto check = ContentSystem::CheckForCatalogUpdates(false);
      ASSERT_TRUE(StepUntilNet([&] { return check.IsDone(); }));
      // A failed check may have no result to dereference. The empty list used in its place makes
      // the assertion fail with the error message instead of crashing the test.
      ASSERT_EQ(check.Result() ? *check.Result() : std::vector<std::string>{},
                std::vector<std::string>{"MainContentCatalog"})
          << check.ErrorMessage();
      ContentSystem::Release(check);
      auto update = ContentSystem::UpdateCatalogs({}, false);
      ASSERT_TRUE(StepUntilNet([&] { return update.IsDone(); }));
      EXPECT_EQ(update.Status(), AsyncOperationStatus::Failed);
      EXPECT_TRUE(logs->Contains(engine::LogType::Error, "Catalog update refused: ")) << LogText();
      // Each part has to appear both in the operation's error and in the log, since a caller may
      // look at one and a person reading the log only at the other.
      for (const auto& part : c.reason) {
        EXPECT_NE(update.ErrorMessage().find(part), std::string::npos) << update.ErrorMessage();
        EXPECT_TRUE(logs->Contains(engine::LogType::Error, part)) << LogText();
      }
      ContentSystem::Release(update);
      EXPECT_TRUE(HasKey("local-version"));
      EXPECT_FALSE(fs::exists(ContentSystem::ContentDataPath()));
    }
  }
  // A remote catalog loaded by address is refused the same way, with the reason in the log.
  logs->Clear();
  // No local catalog or update is involved here: the address goes straight to the load. The log
  // names that address, so the refusal can be traced to its source.
  auto remote = ContentSystem::LoadContentCatalogAsync(server.Url("/badjson/catalog_Zentra21.json"));
  EXPECT_FALSE(remote.WaitForCompletion());
  EXPECT_TRUE(logs->Contains(engine::LogType::Error,
                             "Catalog '" + server.Url("/badjson/catalog_Zentra21.json") + "' not loaded: "))
      << LogText();
  EXPECT_TRUE(logs->Contains(engine::LogType::Error, "not valid JSON")) << LogText();
  ContentSystem::Release(remote);
}

TEST_F(ContentSystemTest, SilentOrOversizedRemoteCatalogsEndTheCheckOrUpdate) {
  // A silent endpoint ends on the requests' default stall limit (shortened here through the
  // override hook, which also records it); a body past the cap fails at once.
  const std::string big(ContentSystem::kMaxCatalogBytes + 1, ' ');
  // The delay of 60 seconds is far beyond the one second the override allows, so these requests
  // end by the stall limit and not by an answer.
  server.Serve("/silent/catalog_Zentra21.hash", "h2", {.delaySeconds = 60});
  server.Serve("/silentcatalog/catalog_Zentra21.hash", "h2");
  server.Serve("/silentcatalog/catalog_Zentra21.json", "{}", {.delaySeconds = 60});
  // The hash file has a much smaller cap of its own than the catalog. The body is one byte over
  // it, 4097 bytes, and the expected text below spells out 4096, so changing the constant means
  // changing that text too.
  server.Serve("/bighash/catalog_Zentra21.hash", std::string(ContentSystem::kMaxHashBytes + 1, 'h'));
  server.Serve("/bigcatalog/catalog_Zentra21.hash", "h2");
  server.Serve("/bigcatalog/catalog_Zentra21.json", big);
  server.Start();
  // Tells at which step the case fails. When the check is meant to pass, the error is taken from
  // the update that follows it.
  struct Case {
    const char* folder;
    bool checkFails;  // else the update fails
    std::string error;
  };
  const Case cases[] = {
      {"/silent", true, "Request stalled: less than 64 bytes/s for 1 s"},
      {"/silentcatalog", false, "Request stalled: less than 64 bytes/s for 1 s"},
      {"/bighash", true, "Response body larger than the limit of 4096 bytes"},
      {"/bigcatalog", false,
       fmt::format("Response body larger than the limit of {} bytes", ContentSystem::kMaxCatalogBytes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ContentSystem::Shutdown();
    std::vector<double> stallLimits;
    // Shutdown frees the resource manager and the override with it, so the hook is set anew in
    // each round and only after Shutdown. Asking for the manager also brings the system back into
    // being. The hook notes the limit before it overwrites it; the other way round the list would
    // hold only ones and say nothing of the default.
    ContentSystem::GetResourceManager().WebRequestOverride = [&](engine::WebRequest& r) {
      stallLimits.push_back(r.stallTimeout);
      r.stallTimeout = 1;
    };
    auto path = dataDir->path() / "catalog_local.json";
    testing_support::WriteFile(path, Catalog("x", "local-version", server.Url(c.folder)).dump());
    auto load = ContentSystem::LoadContentCatalogAsync(path.string());
    ASSERT_TRUE(load.WaitForCompletion());
    ContentSystem::Release(load);
    auto check = ContentSystem::CheckForCatalogUpdates(false);
    ASSERT_TRUE(StepUntilNet([&] { return check.IsDone(); }));
    std::string error = check.ErrorMessage();
    // Compares both ways: a check that fails where it should pass is caught here, as is one that
    // passes where it should fail.
    EXPECT_EQ(check.Status() == AsyncOperationStatus::Failed, c.checkFails) << error;
    if (!c.checkFails) {
      auto update = ContentSystem::UpdateCatalogs({}, false);
      ASSERT_TRUE(StepUntilNet([&] { return update.IsDone(); }));
      EXPECT_EQ(update.Status(), AsyncOperationStatus::Failed);
      error = update.ErrorMessage();
      ContentSystem::Release(update);
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(stallLimits.empty());
    // Every request that went through the hook must have arrived with the default limit already
    // set. The comparison is exact because the value is handed on without any arithmetic.
    for (double limit : stallLimits) EXPECT_EQ(limit, engine::WebRequest::kDefaultStallTimeout);
    EXPECT_TRUE(HasKey("local-version"));
    EXPECT_FALSE(fs::exists(ContentSystem::ContentDataPath()));
    ContentSystem::Release(check);
  }
}

// Asset loads outlive a shutdown in the caller's handles: a load still downloading its bundle, and
// one that failed at once for want of a provider, are released after the system went (the
// address sanitizer sees any touch of the freed manager).
TEST_F(ContentSystemTest, AssetLoadsReleasedAfterShutdownTouchNothingFreed) {
  server.Serve("/slow/core.bundle", Text(encrypted), {.delaySeconds = 0.5});
  server.Start();
  struct Case {
    const char* name;
    std::string bundleProvider, bundleId;
    bool inFlight;  // the bundle's request has reached the server when the system shuts down
  };
  // The first case leaves work on the wire at shutdown. The second needs no transfer at all, as
  // the provider lookup fails first, so its handles are already finished and failed when the
  // system goes.
  const Case cases[] = {
      {"bundle download in flight", "AesAssetBundleProvider", server.Url("/slow/core.bundle"), true},
      {"bundle provider missing", "NoSuchProvider", "core.bundle", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentSystem::Shutdown();
    // Starts from the usual catalog and changes the bundle's entry, locations[0]. The builder's
    // fixed hash "h1" and size 1234 do not describe the bundle served here, so the hash is
    // replaced and the size left out.
    json catalog = Catalog(c.bundleId, "m");
    catalog["locations"][0]["provider"] = c.bundleProvider;
    catalog["locations"][0]["bundle"]["hash"] = bundleHash;
    catalog["locations"][0]["bundle"].erase("bundleSize");
    auto path = dataDir->path() / "catalog_assets.json";
    testing_support::WriteFile(path, catalog.dump());
    auto load = ContentSystem::LoadContentCatalogAsync(path.string());
    ASSERT_TRUE(load.WaitForCompletion()) << load.ErrorMessage();
    ContentSystem::Release(load);
    // The count before the load begins. Waiting for a greater one means waiting for this round's
    // own request.
    const int seen = server.RequestCount("/slow/core.bundle");
    // Two handles lean on the same bundle, one through the asset's dependency and one through the
    // label, so both kinds of release are tried after the shutdown.
    auto asset = ContentSystem::LoadAssetAsync("GameDataFile");
    auto bundles = ContentSystem::DownloadDependenciesAsync({"BaseResLabel"}, MergeMode::Union, false);
    if (c.inFlight) {
      // Once the request is at the server, the half-second delay leaves room to shut down before
      // the answer. The assertion below makes sure that the load really is unfinished.
      ASSERT_TRUE(StepUntilNet([&] { return server.RequestCount("/slow/core.bundle") > seen; }));
      ASSERT_FALSE(asset.IsDone());
    } else {
      StepFrames(2);
      ASSERT_TRUE(asset.IsDone());
      EXPECT_NE(asset.ErrorMessage().find("Unable to find provider 'NoSuchProvider'"), std::string::npos)
          << asset.ErrorMessage();
    }
    ContentSystem::Shutdown();
    // The order here is the point of the test. The stopped transfers run out first and their late
    // events get frames to arrive in; only then are the handles released, when the manager they
    // came from is long gone.
    ASSERT_TRUE(StepUntilNet([] { return engine::WebRequest::ActiveCount() == 0; }));
    StepFrames(3);
    ContentSystem::Release(asset);
    ContentSystem::Release(bundles);
    StepFrames(2);
  }
}

TEST_F(ContentSystemTest, ShutdownEndsCatalogWorkInFlightUnheard) {
  // Every answer comes late, so that the work is on the wire (or not yet begun) when the
  // system shuts down; what arrives after that must find nothing to call or to write.
  const std::string remoteText = Catalog("x", "remote-version").dump();
  server.Serve("/slow/catalog_Zentra21.json", remoteText, {.delaySeconds = 0.5});
  server.Serve("/slow/catalog_Zentra21.hash", content::ContentHashText(remoteText), {.delaySeconds = 0.5});
  server.Start();
  const std::string base = server.Url("/slow");
  // Loads a catalog from disk and waits for it, so that the cases which call this have just one
  // operation in flight afterwards: the check or the update.
  auto loadLocal = [&] {
    auto path = dataDir->path() / "catalog_local.json";
    testing_support::WriteFile(path, Catalog("x", "local-version", base).dump());
    auto load = ContentSystem::LoadContentCatalogAsync(path.string());
    ASSERT_TRUE(load.WaitForCompletion()) << load.ErrorMessage();
    ContentSystem::Release(load);
  };
  // Each case starts a different kind of operation and returns it as the untyped handle, which
  // lets one loop treat them all alike.
  struct Case {
    const char* name;
    std::function<content::OperationHandle()> start;
    const char* waitForRequest;  // the request that must have reached the server first; null: none
  };
  // Initialisation has no request to wait for. Its work begins in a later frame and no frame is
  // stepped before the shutdown, so it is stopped before it has read anything.
  const Case cases[] = {
      {"remote catalog load", [&] { return ContentSystem::LoadContentCatalogAsync(base + "/catalog_Zentra21.json"); },
       "/slow/catalog_Zentra21.json"},
      {"update check",
       [&] {
         loadLocal();
         return ContentSystem::CheckForCatalogUpdates(false);
       },
       "/slow/catalog_Zentra21.hash"},
      {"catalog update",
       [&] {
         loadLocal();
         return ContentSystem::UpdateCatalogs({"MainContentCatalog"}, false);
       },
       "/slow/catalog_Zentra21.json"},
      {"initialisation not yet begun",
       [&] {
         WriteSettings();
         testing_support::WriteFile(fs::path(ContentSystem::RuntimePath()) / "catalog_Zentra21.json",
                                    Catalog("x", "package").dump());
         return ContentSystem::InitializeAsync();
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentSystem::Shutdown();
    // Taken before the start, since the operation may send its request at once. The cases share
    // paths: the remote load has already asked for the catalog by the time the update case runs,
    // so a test for "more than zero" would pass too early.
    const int seen = c.waitForRequest ? server.RequestCount(c.waitForRequest) : 0;
    content::OperationHandle h = c.start();
    bool called = false;
    h.Completed([&](content::OperationHandle) { called = true; });
    if (c.waitForRequest) {
      ASSERT_TRUE(StepUntilNet([&] { return server.RequestCount(c.waitForRequest) > seen; }));
    }
    // If the operation were already finished, the shutdown would have nothing to stop and the rest
    // would prove nothing.
    ASSERT_FALSE(h.IsDone());
    ContentSystem::Shutdown();
    ASSERT_TRUE(StepUntilNet([] { return engine::WebRequest::ActiveCount() == 0; }));
    StepFrames(3);  // completion events of the stopped transfers, and posted work
    // A stopped operation counts as done and failed, with a fixed reason, but its completion
    // handler is not called. Code that relies on the handler alone hears nothing after a shutdown
    // and has to ask the handle.
    EXPECT_FALSE(called);
    EXPECT_TRUE(h.IsDone());
    EXPECT_FALSE(h.WaitForCompletion());
    EXPECT_EQ(h.ErrorMessage(), "the content system was shut down");
    EXPECT_FALSE(ContentSystem::IsInitialized());
    EXPECT_TRUE(ContentSystem::ResourceLocators().empty());
    // For the update case this shows that an answer arriving after the shutdown is not written to
    // disk.
    EXPECT_FALSE(fs::exists(ContentSystem::ContentDataPath()));
    ContentSystem::Release(h);
  }
}

TEST_F(ContentSystemTest, DependencyDownloadUnionAndRelease) {
  LoadCatalog(LocalBundle(), {{"hash", "h1"}});
  auto h = ContentSystem::DownloadDependenciesAsync({"", "BaseResLabel"}, MergeMode::Union, false);
  ASSERT_TRUE(StepUntil([&] { return h.IsDone(); }, 10));
  ASSERT_EQ(h.Status(), AsyncOperationStatus::Succeeded) << h.ErrorMessage();
  EXPECT_EQ(h.GetDownloadStatus().Percent(), 1.0f);
  EXPECT_EQ(engine::AssetBundle::GetAllLoadedAssetBundles().size(), 1u);
  // The unloading happens within Release itself: the next line looks for loaded bundles without
  // stepping a frame in between.
  ContentSystem::Release(h);
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());  // unloaded with the last reference

  // No location has this label, so the call fails with an error instead of succeeding with nothing
  // downloaded. A mistyped label is thus noticed.
  auto none = ContentSystem::DownloadDependenciesAsync({"", "NoSuchLabel"}, MergeMode::Union, false);
  none.WaitForCompletion();
  EXPECT_EQ(none.Status(), AsyncOperationStatus::Failed);
  EXPECT_NE(none.ErrorMessage().find("Invalid keys"), std::string::npos);
  ContentSystem::Release(none);
}

TEST_F(ContentSystemTest, LoadsShareBundlesAndCountReferences) {
  LoadCatalog(LocalBundle(), {{"hash", "h1"}});
  // Both loads are started before either finishes, and only the second is waited for. They share
  // one bundle, so one loaded bundle is expected, held by two references.
  auto a = ContentSystem::LoadAssetAsync("GameDataFile");
  auto b = ContentSystem::LoadAssetAsync("GameDataFile");
  auto asset = b.WaitForCompletion();
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->text, "game code bytes");
  ASSERT_TRUE(StepUntil([&] { return a.IsDone(); }, 10));
  EXPECT_EQ(engine::AssetBundle::GetAllLoadedAssetBundles().size(), 1u);
  // Gives back one reference of two. The bundle and the asset's text must stay, because the other
  // load still holds them.
  ContentSystem::Release(a);
  EXPECT_EQ(engine::AssetBundle::GetAllLoadedAssetBundles().size(), 1u);
  EXPECT_EQ(asset->text, "game code bytes");
  ContentSystem::Release(asset);  // by the object: the last reference
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
  // The test's own pointer keeps the asset object alive but not its contents: these go with the
  // bundle. Text needed for longer has to be copied before the last release.
  EXPECT_TRUE(asset->text.empty());  // unloaded with its objects
  EXPECT_EQ(ContentSystem::GetResourceManager().LoadedResourceCount(), 0u);

  // Two loads released by the object alone: one reference each time.
  auto c = ContentSystem::LoadAssetAsync("GameDataFile");
  auto d = ContentSystem::LoadAssetAsync("GameDataFile");
  auto same = c.WaitForCompletion();
  // Both loads yield the very same object, so a release by object cannot tell them apart. Each
  // call takes one reference: the first leaves the bundle loaded, the second unloads it.
  ASSERT_EQ(same, d.WaitForCompletion());
  ContentSystem::Release(same);
  EXPECT_EQ(engine::AssetBundle::GetAllLoadedAssetBundles().size(), 1u);
  ContentSystem::Release(same);
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
  logs->Clear();
  // A third release for two loads has no effect beyond a warning. The log is cleared just before,
  // so the warning must come from this call.
  ContentSystem::Release(same);  // nothing holds it any more
  EXPECT_TRUE(logs->Contains(engine::LogType::Warning, "no load of the content system holds it"));

  auto missing = ContentSystem::LoadAssetAsync("NoSuchAddress");
  EXPECT_FALSE(missing.WaitForCompletion());
  EXPECT_EQ(missing.ErrorMessage(), "Invalid key 'NoSuchAddress': no asset location has it");
  ContentSystem::Release(missing);
}

// Releasing a load that still runs gives up the reference but does not cancel the work. The
// operation goes on to its end, calls its handlers with a handle they can still read, and only
// then lets go of its resources.
TEST_F(ContentSystemTest, ReleasingRunningLoadStillCallsItsCompletion) {
  server.Serve("/core.bundle", Text(encrypted), {.delaySeconds = 0.05});
  server.Start();
  LoadCatalog(server.Url("/core.bundle"), {{"hash", "h9"}});
  auto h = ContentSystem::DownloadDependenciesAsync({"BaseResLabel"}, MergeMode::Union, false);
  // Starts as None, a value the handler does not leave behind on success, so a handler that is
  // never called shows up below.
  AsyncOperationStatus seen = AsyncOperationStatus::None;
  h.Completed([&](content::OperationHandle done) { seen = done.Status(); });
  ContentSystem::Release(h);
  EXPECT_FALSE(h.IsDone());
  ASSERT_TRUE(StepUntilNet([&] { return h.IsDone(); }));
  EXPECT_EQ(seen, AsyncOperationStatus::Succeeded);
  EXPECT_FALSE(h.IsValid());  // released after its handlers
  EXPECT_EQ(ContentSystem::GetResourceManager().LoadedResourceCount(), 0u);
}

TEST_F(ContentSystemTest, RemoveAllLocatorsAndTransformHook) {
  LoadCatalog("relative/core.bundle", {{"hash", "h1"}});
  std::string real = LocalBundle();
  // The hook decides the id a load really uses. Here it turns only "core" into the path of the
  // real file and passes other ids through. The relative id in the catalog leads to no file the
  // test wrote, so the first load can succeed only through the hook.
  ContentSystem::SetInternalIdTransform(
      [&](const content::ResourceLocation& l) { return l.PrimaryKey() == "core" ? real : l.InternalId(); });
  auto a = ContentSystem::LoadAssetAsync("GameDataFile");
  ASSERT_TRUE(a.WaitForCompletion());
  ContentSystem::Release(a);
  // Removes the catalogs but not the hook. The same address that loaded a moment ago is now
  // unknown, so the second load fails at the lookup.
  ContentSystem::ClearResourceLocators();
  EXPECT_TRUE(ContentSystem::ResourceLocators().empty());
  auto b = ContentSystem::LoadAssetAsync("GameDataFile");
  EXPECT_FALSE(b.WaitForCompletion());
  ContentSystem::Release(b);
}

TEST_F(ContentSystemTest, DownloadSizeCountsOnlyBundlesToFetch) {
  // Nothing is downloaded in this test: the size is the bundleSize given in the catalog. The key
  // asked for belongs to the asset, and the 1234 bytes come from the bundle it depends on.
  LoadCatalog("http://127.0.0.1:1/core.bundle", {{"hash", "h1"}, {"bundleSize", 1234}});
  auto size = ContentSystem::GetDownloadSizeAsync({"GameDataFile"});
  ASSERT_TRUE(size.WaitForCompletion());
  EXPECT_EQ(*size.Result(), 1234);
  ContentSystem::Release(size);
  // Lays out a cache entry by hand as name, hash, "__data". Its presence alone makes the bundle
  // count as fetched: the file holds a single byte against the 1234 stated, and the size still
  // drops to 0.
  fs::path cached = fs::path(engine::Caching::currentCacheForWritingPath()) / "core" / "h1";
  fs::create_directories(cached);
  testing_support::WriteFile(cached / "__data", "x");
  auto none = ContentSystem::GetDownloadSizeAsync({"GameDataFile"});
  EXPECT_EQ(*none.WaitForCompletion(), 0);
  ContentSystem::Release(none);
}

TEST_F(ContentSystemTest, CleansCachedBundlesNoCatalogReferences) {
  LoadCatalog("http://127.0.0.1:1/core.bundle", {{"hash", "h1"}});
  fs::path root = engine::Caching::currentCacheForWritingPath();
  // Three entries for three outcomes: the version the catalog names, another version of the same
  // bundle, and a bundle no catalog knows. The first stays, the second loses its hash folder, and
  // of the third the whole name folder goes, not just "x" inside it.
  for (const char* rel : {"core/h1", "core/old", "gone/x"}) {
    fs::create_directories(root / rel);
    testing_support::WriteFile(root / rel / "__data", "x");
  }
  auto h = ContentSystem::CleanBundleCache();
  EXPECT_TRUE(*h.WaitForCompletion());
  EXPECT_TRUE(fs::exists(root / "core/h1/__data"));
  EXPECT_FALSE(fs::exists(root / "core/old"));
  EXPECT_FALSE(fs::exists(root / "gone"));
}

}  // namespace

// The remote catalog location, read out of the content system's private state by names.
#include "boot/ReflectionUtils.h"

namespace {

// Walks from the system's instance to its locator list, to each locator's remote hash location and
// on to that location's name and id, finding every step by the member's name as text. Renaming one
// of these members still compiles but makes this return an empty text, and the test below is what
// notices. A step that is absent or null also ends in an empty text.
std::string ReadRemoteFolderByNames() {
  auto impl = ReflectionUtils::GetStaticValue<content::ContentSystemImpl*>(typeid(ContentSystem), "m_Instance")
                  .value_or(nullptr);
  if (!impl) return {};
  auto infos =
      ReflectionUtils::GetPrivateFieldValue<std::vector<content::ResourceLocatorInfo>>(impl, "m_ResourceLocators");
  if (!infos) return {};
  for (const auto& info : *infos) {
    auto hash =
        ReflectionUtils::GetPublicPropertyValue<std::shared_ptr<content::ResourceLocation>>(&info, "HashLocation");
    // A catalog without remote addresses has no hash location, so the search moves on to the next
    // one.
    if (!hash || !*hash) continue;
    auto name = ReflectionUtils::GetPrivateFieldValue<std::string>(hash->get(), "m_Name");
    if (name && *name == ContentSystem::kMainCatalogRemoteHashName) {
      auto id = ReflectionUtils::GetPrivateFieldValue<std::string>(hash->get(), "m_InternalId").value_or("");
      // Cuts after the last slash and keeps it: ".../Android/catalog_Zentra21.hash" gives
      // ".../Android/". With no slash at all, rfind returns npos, adding one wraps to zero, and
      // the result is empty.
      return id.substr(0, id.rfind('/') + 1);
    }
  }
  return {};
}

TEST_F(ContentSystemTest, RemoteCatalogFolderIsReachableByMemberNames) {
  EXPECT_EQ(ReadRemoteFolderByNames(), "");  // no content system yet
  // Called only for its side effect of creating the system. It separates "there is an instance but
  // no catalog" from the case before, where there was no instance to read.
  ContentSystem::GetResourceManager();
  EXPECT_EQ(ReadRemoteFolderByNames(), "");  // no catalog loaded
  auto path = dataDir->path() / "c.json";
  testing_support::WriteFile(path, Catalog("x", "m", "https://cdn.example/Zentra21/Android").dump());
  auto h = ContentSystem::LoadContentCatalogAsync(path.string());
  ASSERT_TRUE(h.WaitForCompletion());
  ContentSystem::Release(h);
  EXPECT_EQ(ReadRemoteFolderByNames(), "https://cdn.example/Zentra21/Android/");
  // Names that do not exist answer absent.
  EXPECT_FALSE(ReflectionUtils::GetStaticValue<content::ContentSystemImpl*>(typeid(ContentSystem), "s_Instance"));
}

}  // namespace

namespace {

// An operation the test completes itself.
struct ManualOperation : content::Operation {
  // Lets the test choose the moment of completion, so that all handlers can be added while the
  // operation is still pending.
  void Finish() { Complete(true); }
};

TEST_F(ContentSystemTest, CompletionHandlersThatThrowAnythingAreLoggedAndTheRestRun) {
  auto op = std::make_shared<ManualOperation>();
  // Each handler notes its number before it throws, so the list shows which ones ran and in what
  // order. It must be the order in which they were added.
  std::vector<int> ran;
  op->OnCompleted([&](content::Operation&) {
    ran.push_back(1);
    throw std::runtime_error("handler failed");
  });
  op->OnCompleted([&](content::Operation&) {
    ran.push_back(2);
    // An int is not a std::exception and has no message to log, so only a catch-all can stop it,
    // and the log gets a fixed text in its place.
    throw 7;
  });
  op->OnCompleted([&](content::Operation&) { ran.push_back(3); });
  // Set before Finish, because completion runs the handlers and then releases. An exception that
  // escaped from a handler would skip that release.
  op->SetAutoRelease();
  op->Finish();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(op->IsReleased());  // the release after the handlers still happened
  EXPECT_TRUE(logs->Contains(engine::LogType::Exception, "handler failed"));
  EXPECT_TRUE(logs->Contains(engine::LogType::Exception, "unknown exception in a completion handler"));
  // A handler added once the operation is done runs at once, guarded the same way.
  EXPECT_NO_THROW(op->OnCompleted([&](content::Operation&) {
    ran.push_back(4);
    throw 8;
  }));
  EXPECT_EQ(ran.back(), 4);
}

TEST(CatalogParse, MembersInAnyOrderAndMembersNobodyReadsAreAccepted) {
  // Unknown members turn up at three levels: the catalog, a location and the bundle options, each
  // with nested values that have to be skipped whole. Location "a" also names its dependency "b"
  // before "b" appears, so dependencies cannot be resolved while the list is still being read in
  // file order.
  auto parsed = content::ParseCatalog(
      R"({"x": {"deep": [1, 2, {"a": [[], {}]}]}, "providers": ["P"],
          "locations": [{"type": "TextAsset", "junk": [[1], {"k": 2}], "provider": "P", "internalId": "i", "primaryKey": "a",
                         "keys": ["k", "a"], "dependencies": ["b"]},
                        {"bundle": {"crc": 7, "bundleName": "b", "extra": {"z": [1]}, "hash": "h", "timeout": 5}, "type": "Bundle",
                         "primaryKey": "b", "provider": "Q", "internalId": "bi"}],
          "locatorId": "M", "formatVersion": 1})",
      "test.json");
  EXPECT_EQ(parsed.locator->LocatorId(), "M");
  EXPECT_EQ(parsed.providers, std::vector<std::string>{"P"});
  ASSERT_EQ(parsed.locator->AllLocations().size(), 2u);
  EXPECT_EQ(parsed.locator->AllLocations()[0]->PrimaryKey(), "b");  // bundles first
  // With no type given, the lookup matches locations of any type. "k" is one of the extra keys and
  // not the primary key, which shows that both kinds are indexed.
  auto a = parsed.locator->Locate("k", std::nullopt);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]->InternalId(), "i");
  ASSERT_EQ(a[0]->Dependencies().size(), 1u);
  const auto* o = a[0]->Dependencies()[0]->BundleOptions();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->BundleName, "b");
  EXPECT_EQ(o->Hash, "h");
  EXPECT_EQ(o->Crc, 7u);
  EXPECT_EQ(o->Timeout, 5);
}

TEST_F(ContentSystemTest, CatalogFilesPastTheLimitAreRefusedUnread) {
  auto path = dataDir->path() / "catalog_big.json";
  testing_support::WriteFile(path, "{}");
  // Grows the two-byte file to one byte past the cap without building such a text in memory; the
  // added part reads as zero bytes. Those are not valid JSON, so a size error shows that the
  // length was checked before any parsing.
  fs::resize_file(path, ContentSystem::kMaxCatalogBytes + 1);
  const std::string expected = fmt::format("catalog '{}': {} bytes, larger than the limit of {} bytes", path.string(),
                                           ContentSystem::kMaxCatalogBytes + 1, ContentSystem::kMaxCatalogBytes);
  auto load = ContentSystem::LoadContentCatalogAsync(path.string());
  EXPECT_FALSE(load.WaitForCompletion());
  EXPECT_EQ(load.ErrorMessage(), expected);
  ContentSystem::Release(load);

  // The same file again, now reached through initialisation. There the reason is part of a longer
  // message, so it is searched for instead of compared whole.
  WriteSettings();
  fs::path packaged = fs::path(ContentSystem::RuntimePath()) / "catalog_Zentra21.json";
  fs::copy_file(path, packaged);
  auto init = ContentSystem::InitializeAsync();
  EXPECT_FALSE(init.WaitForCompletion());
  EXPECT_NE(init.ErrorMessage().find(fmt::format("catalog '{}': {} bytes, larger than the limit of", packaged.string(),
                                                 ContentSystem::kMaxCatalogBytes + 1)),
            std::string::npos)
      << init.ErrorMessage();
  ContentSystem::Release(init);
}

TEST(CatalogParse, RefusesMalformedCatalogsWithClearErrors) {
  // Each entry pairs a catalog text with part of the error it must give. Where a text has more
  // than one flaw, the message belongs to the check that comes first: with formatVersion 2 and a
  // numeric primaryKey, the version is what gets reported. Moving a check in the parser can
  // therefore break entries whose flaw it does not concern.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1, 2]", "not a JSON object"},
      {R"({"formatVersion": "M", "locatorId": "M", "locations": []})", "unknown formatVersion"},
      {R"({"formatVersion": 2, "locatorId": "M", "locations": []})", "unknown formatVersion"},
      {R"({"formatVersion": 1, "locations": []})", "'locatorId' is missing"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": {}})", "'locations' is missing or not a list"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": "x", "provider": "P", "type": "Sprite"}]})",
       "location 'a': unknown type 'Sprite'"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": "x", "provider": "P", "type": "Bundle"}]})",
       "location 'a': a bundle location needs 'bundle' options"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": "x", "provider": "P", "type": "TextAsset", "dependencies": ["b"]}]})",
       "location 'a': dependency 'b' is not a bundle location of the catalog"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": 5, "provider": "P", "type": "TextAsset"}]})",
       "location 'a': 'internalId' is not a text"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": "x", "provider": "P", "type": "Bundle", "bundle": {"bundleName": "a", "crc": -1}}]})",
       "'crc' is not a 32-bit unsigned number"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": "x", "provider": "P", "type": "TextAsset"}, {"primaryKey": "a", "internalId": "y", "provider": "P", "type": "TextAsset"}]})",
       "location 'a': the primary key is used twice"},
      // The checks come in the same order whatever the order of the members in the file.
      {R"({"locations": [{"primaryKey": 5}], "formatVersion": 2, "locatorId": "M"})", "unknown formatVersion"},
      {R"({"locations": [{"primaryKey": 5}], "locatorId": "M", "providers": "P", "formatVersion": 1})",
       "'providers' is not a list"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [5, {"primaryKey": 1}]})", "location 0: not an object"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"type": "Sprite", "primaryKey": 1}]})",
       "location 0: 'primaryKey' is not a text"},
      // A later member of the same name replaces an earlier one.
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [], "locations": 5})",
       "'locations' is missing or not a list"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": "x", "provider": "P", "type": "TextAsset", "keys": "k"}]})",
       "location 'a': 'keys' is not a list"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": "x", "provider": "P", "type": "Bundle", "bundle": {"bundleName": "a", "timeout": "abc"}}]})",
       "location 'a': 'timeout' is not a whole number"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": "x", "provider": "P", "type": "Bundle", "bundle": {"bundleName": "a", "redirectLimit": -5}}]})",
       "location 'a': 'redirectLimit' is out of range"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a", "internalId": "x", "provider": "P", "type": "Bundle", "bundle": {"bundleName": "../a"}}]})",
       "location 'a': bundle name '../a' cannot be used in a path"},
      {R"({"formatVersion": 1, "locatorId": "M", "locations": [{"primaryKey": "a"}] )", "not valid JSON"},
      {std::string(ContentSystem::kMaxCatalogBytes + 1, ' '),
       fmt::format("{} bytes, larger than the limit of {} bytes", ContentSystem::kMaxCatalogBytes + 1,
                   ContentSystem::kMaxCatalogBytes)},
  };
  // Nesting past the reader's limit is refused before it is parsed.
  const std::string deep = R"({"formatVersion": 1, "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets are nested 100000 levels deep, enough to exhaust the stack of a parser that
  // recurses without a bound. The message is compared whole, so the limit of 128 is part of what
  // is tested.
  try {
    content::ParseCatalog(deep, "test.json");
    ADD_FAILURE() << "accepted a deep catalog";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "catalog 'test.json': nested deeper than 128 levels");
  }
  for (const auto& [text, message] : cases) {
    try {
      content::ParseCatalog(text, "test.json");
      // Reached only if the parser accepted the text. The cut to 200 characters keeps the
      // oversized entry from flooding the output.
      ADD_FAILURE() << "accepted " << text.substr(0, 200);
    } catch (const std::runtime_error& e) {
      // Every refusal names its source, which is the second argument of ParseCatalog, so that a
      // log line tells which catalog was at fault.
      EXPECT_NE(std::string(e.what()).find("catalog 'test.json': "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
