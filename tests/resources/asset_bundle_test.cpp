// Engine asset bundles read through the decrypting stream, and the engine's bundle cache folder.
#include "platform/engine/AssetBundle.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/Stream.h"
#include "resources/SeekableAesStream.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Builds one three-asset bundle in memory and loads it plain, damaged or encrypted, checking which
// bytes reach the wrapped stream, which error is logged and when asynchronous loads finish.
// Encrypt and the reading SeekableAesStream share kKey, and CountingStream sits beneath the
// decryption where the cost of a read matters. Googletest makes a new fixture object for each
// test, so plain starts out whole every time and tests alter copies of it. The last two tests
// leave bundles aside and fill and clear version folders on disk under dataDir.
const std::array<uint8_t, 16> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Counts the seeks and reads that reach the wrapped stream.
class CountingStream final : public Stream {
 public:
  explicit CountingStream(std::shared_ptr<Stream> s) : s_(std::move(s)) {}
  bool CanRead() const override { return s_->CanRead(); }
  bool CanSeek() const override { return s_->CanSeek(); }
  bool CanWrite() const override { return false; }
  int64_t Length() const override { return s_->Length(); }
  int64_t Position() const override { return s_->Position(); }
  // Seek and SetPosition raise the same counter, so the test does not depend on which of them the
  // decrypting stream uses.
  int64_t Seek(int64_t o, SeekOrigin origin) override {
    ++seeks;
    return s_->Seek(o, origin);
  }
  void SetPosition(int64_t p) override {
    ++seeks;
    s_->SetPosition(p);
  }
  // Adds the bytes that arrived, not the n asked for, so a short read at the end of the stream is
  // not overcounted.
  size_t Read(void* b, size_t n) override {
    size_t got = s_->Read(b, n);
    bytesRead += got;
    return got;
  }
  void Write(const void*, size_t) override {}
  void SetLength(int64_t) override {}
  void Dispose() override { s_->Dispose(); }
  bool IsDisposed() const override { return s_->IsDisposed(); }
  int seeks = 0;
  size_t bytesRead = 0;

 private:
  std::shared_ptr<Stream> s_;
};

// out is shared with the stream so that the ciphertext can be fetched afterwards. ToArray runs
// while s is still alive, so it relies on Write having passed on every byte without a flush or a
// Dispose.
std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) {
  auto out = std::make_shared<MemoryStream>();
  SeekableAesStream s(out, kKey);
  s.Write(plain.data(), plain.size());
  return out->ToArray();
}

class AssetBundleTest : public testing_support::EngineFixture {
 protected:
  // The order matters: big lies between a 5-byte and a 0-byte asset, so reading through it shows
  // up in the byte count, and bytes cut from the end of the bundle are taken from big.
  std::vector<uint8_t> plain = AssetBundle::Build(
      "bundle_a", {{"first", Bytes("hello")}, {"big", std::vector<uint8_t>(100000, 0x5A)}, {"empty", {}}});
};

TEST_F(AssetBundleTest, LoadsThroughDecryptingStreamWithRandomAccess) {
  auto counting = std::make_shared<CountingStream>(std::make_shared<MemoryStream>(Encrypt(plain), false));
  auto bundle = AssetBundle::LoadFromStream(std::make_shared<SeekableAesStream>(counting, kKey));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->name(), "bundle_a");
  EXPECT_EQ(bundle->GetAllAssetNames(), (std::vector<std::string>{"first", "big", "empty"}));
  size_t afterTable = counting->bytesRead;
  EXPECT_LT(afterTable, 200u);  // only the header and table were read

  auto first = bundle->LoadAsset("first");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "hello");
  auto empty = bundle->LoadAsset("empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  // 'hello' costs 5 bytes and 'empty' none, so the decrypting stream may not fetch a whole 16-byte
  // AES block from the wrapped stream for a shorter read.
  EXPECT_EQ(counting->bytesRead, afterTable + 5);  // the big asset was skipped by seeking
  EXPECT_GE(counting->seeks, 3);

  EXPECT_FALSE(bundle->LoadAsset("missing"));
  EXPECT_TRUE(logs->Contains(LogType::Error, "Cannot load asset 'missing' from bundle 'bundle_a'"));
}

TEST_F(AssetBundleTest, CrcIsCheckedWhenAsked) {
  MemoryStream m(plain, false);
  uint32_t crc = AssetBundle::ComputeCrc(m);
  ASSERT_NE(crc, 0u);
  EXPECT_TRUE(AssetBundle::LoadFromStream(std::make_shared<MemoryStream>(plain, false), crc));
  EXPECT_FALSE(AssetBundle::LoadFromStream(std::make_shared<MemoryStream>(plain, false), crc ^ 1));
  EXPECT_TRUE(logs->Contains(LogType::Error, "CRC mismatch"));
  // The same bytes, read through the decrypting stream, give the same CRC.
  EXPECT_TRUE(AssetBundle::LoadFromStream(
      std::make_shared<SeekableAesStream>(std::make_shared<MemoryStream>(Encrypt(plain)), kKey), crc));
}

TEST_F(AssetBundleTest, RefusesDataThatIsNoBundle) {
  // 30 bytes are enough to get past the length and signature checks but end before the table does.
  std::vector<uint8_t> cut(plain.begin(), plain.begin() + 30);
  std::vector<uint8_t> badOffset = plain;
  badOffset[8] = 2;  // format version
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"the data is too short to be a bundle", Bytes("BLB")}, {"the data is not a bundle", std::vector<uint8_t>(64, 7)},
      {"the bundle table does not fit the data", cut},        {"unknown bundle format version 2", badOffset},
      {"the data is not a bundle", Encrypt(plain)},  // encrypted bytes read without the key
  };
  for (const auto& [message, bytes] : cases) {
    // The second and the fifth case expect the same message, so without clearing, the log entry of
    // the earlier one would satisfy the later.
    logs->Clear();
    EXPECT_FALSE(AssetBundle::LoadFromStream(std::make_shared<MemoryStream>(bytes, false))) << message;
    EXPECT_TRUE(logs->Contains(LogType::Error, message)) << message;
  }
  // An asset entry that points past the end.
  std::vector<uint8_t> shortData(plain.begin(), plain.end() - 10);
  // The table is still whole here. 'empty' has no data, so the 10 missing bytes belong to 'big',
  // whose entry now reaches past the end.
  EXPECT_FALSE(AssetBundle::LoadFromStream(std::make_shared<MemoryStream>(shortData, false)));
  EXPECT_TRUE(logs->Contains(LogType::Error, "asset 'big' lies outside the bundle data"));
}

TEST_F(AssetBundleTest, AsyncLoadsCompleteInALaterFrameOrOnDemand) {
  auto req = AssetBundle::LoadFromStreamAsync(std::make_shared<MemoryStream>(plain, false));
  EXPECT_FALSE(req->isDone());
  Step();
  ASSERT_TRUE(req->isDone());
  auto bundle = req->assetBundle();
  ASSERT_TRUE(bundle);

  auto all = bundle->LoadAllAssetsAsync();
  bool called = false;
  all->AddCompleted([&](AsyncOperation&) { called = true; });
  Step();
  EXPECT_TRUE(called);
  // The assets come in the order given to Build, so index 1 is 'big'.
  ASSERT_EQ(all->allAssets().size(), 3u);
  EXPECT_EQ(all->allAssets()[1]->text.size(), 100000u);

  auto now = AssetBundle::LoadFromStreamAsync(std::make_shared<MemoryStream>(plain, false));
  EXPECT_TRUE(now->assetBundle());  // completes at once when asked
  EXPECT_TRUE(now->isDone());
}

TEST_F(AssetBundleTest, UnloadReleasesStreamAndLoadedObjects) {
  // Kept in a variable so that its disposal can be seen after the bundle lets go of it.
  auto base = std::make_shared<MemoryStream>(plain, false);
  auto bundle = AssetBundle::LoadFromStream(base);
  ASSERT_TRUE(bundle);
  auto first = bundle->LoadAsset("first");
  EXPECT_EQ(AssetBundle::GetAllLoadedAssetBundles().size(), 1u);
  bundle->Unload(false);
  EXPECT_TRUE(base->IsDisposed());
  EXPECT_EQ(first->text, "hello");  // kept without unloadAllLoadedObjects
  EXPECT_TRUE(AssetBundle::GetAllLoadedAssetBundles().empty());

  auto again = AssetBundle::LoadFromStream(std::make_shared<MemoryStream>(plain, false));
  auto asset = again->LoadAsset("first");
  // With true, the loaded object is emptied in place: the pointer held here stays valid, but its
  // text is gone.
  again->Unload(true);
  EXPECT_TRUE(asset->text.empty());
  EXPECT_FALSE(again->LoadAsset("first"));
}

TEST_F(AssetBundleTest, CacheFolderClearsVersions) {
  fs::path root = Caching::currentCacheForWritingPath();
  EXPECT_EQ(root, dataDir->path() / "BundleCache");
  for (const char* h : {"h1", "h2", "h3"}) {
    fs::create_directories(root / "b" / h);
    testing_support::WriteFile(root / "b" / h / "__data", "x");
  }
  // Directory iteration has no fixed order, so this comparison needs GetCachedVersions to return
  // the names sorted.
  EXPECT_EQ(Caching::GetCachedVersions("b"), (std::vector<std::string>{"h1", "h2", "h3"}));
  EXPECT_TRUE(Caching::ClearCachedVersion("b", "h1"));
  EXPECT_FALSE(Caching::ClearCachedVersion("b", "h1"));
  // h1 is already gone, so this removes h2 and leaves h3.
  EXPECT_TRUE(Caching::ClearOtherCachedVersions("b", "h3"));
  EXPECT_EQ(Caching::GetCachedVersions("b"), (std::vector<std::string>{"h3"}));

  // Both climbing calls below would reach this file: from BundleCache, "../outside" and
  // "b/../../outside" are each dataDir/outside.
  testing_support::WriteFile(dataDir->path() / "outside", "keep");
  EXPECT_THROW(Caching::ClearCachedVersion("..", "outside"), std::invalid_argument);
  EXPECT_THROW(Caching::ClearCachedVersion("b", "../../outside"), std::invalid_argument);
  // Appending an absolute path with the operator/ of std::filesystem drops the left side, so root
  // / "/tmp" would be /tmp itself.
  EXPECT_THROW(Caching::ClearAllCachedVersions("/tmp"), std::invalid_argument);
  EXPECT_TRUE(fs::exists(dataDir->path() / "outside"));
  EXPECT_TRUE(Caching::ClearCache());
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(AssetBundleTest, DotNamesAreRefusedAndTheCacheStays) {
  // "." names the folder itself: as a hash it would clear every version of the bundle, as a
  // bundle name every bundle of the cache.
  fs::path root = Caching::currentCacheForWritingPath();
  for (const char* name : {"a", "b"}) {
    fs::create_directories(root / name / "h1");
    testing_support::WriteFile(root / name / "h1" / "__data", "x");
  }
  struct Call {
    const char* what;
    std::function<void()> call;
  };
  const std::vector<Call> calls = {
      {"ClearCachedVersion(b, .)", [] { Caching::ClearCachedVersion("b", "."); }},
      {"ClearCachedVersion(., h1)", [] { Caching::ClearCachedVersion(".", "h1"); }},
      {"ClearOtherCachedVersions(., keep)", [] { Caching::ClearOtherCachedVersions(".", "keep"); }},
      {"ClearOtherCachedVersions(b, .)", [] { Caching::ClearOtherCachedVersions("b", "."); }},
      {"ClearAllCachedVersions(.)", [] { Caching::ClearAllCachedVersions("."); }},
      {"GetCachedVersions(.)", [] { Caching::GetCachedVersions("."); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    // EXPECT_THROW alone would not check the message. ADD_FAILURE throws nothing by default, so a
    // call that is not refused is reported and the remaining ones still run.
    try {
      c.call();
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("'.' cannot be used in a path"), std::string::npos) << e.what();
    }
  }
  // Checked after all the calls, so a refusal that comes only after something was deleted fails
  // here.
  EXPECT_EQ(Caching::GetCachedVersions("a"), std::vector<std::string>{"h1"});
  EXPECT_EQ(Caching::GetCachedVersions("b"), std::vector<std::string>{"h1"});
}

}  // namespace
