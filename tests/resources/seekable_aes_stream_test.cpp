// SeekableAesStream: keystream positions, random access, both directions, the key settings, and
// the keystream checked against the openssl command-line tool; every keystream road the
// processor has (VAES, AES-NI, OpenSSL) against a reference built block by block.
#include "resources/SeekableAesStream.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/TempDir.h"
#include "platform/engine/Settings.h"
#include "platform/engine/Stream.h"

using engine::MemoryStream;
using engine::SeekOrigin;

// The stream's watch points, defined here so that the stream calls them: this thread's cipher
// calls and key derivations.
namespace bundle_keystream_watch {
// The tests pin down the cipher stream byte by byte: the byte at position pos is XORed with byte
// pos % 16 of the AES-encrypted counter pos / 16 + 1. RefBlock, RefByte and RefKeystream compute
// that without the class under test, and OverZeros makes a stream hand out its bare keystream for
// comparison. Other tests check seeking, disposal, the implementations the processor offers, and
// the key taken from global settings. The two watch functions count cipher calls and key
// derivations per thread, and tests compare counts before and after a step.
void CipherCall();
void KeyDerived();
}  // namespace bundle_keystream_watch

namespace {
// Never reset, so a test has to take the value before its step and look at the difference.
thread_local uint64_t t_cipherCalls = 0;
thread_local uint64_t t_derivations = 0;
}  // namespace

// Defined outside the unnamed namespace: the functions need external linkage for the stream's own
// source to reach them, while the counters can stay private to this one.
void bundle_keystream_watch::CipherCall() { ++t_cipherCalls; }
void bundle_keystream_watch::KeyDerived() { ++t_derivations; }

namespace {

// Handed straight to the constructors, which keeps the tests that use it independent of the bundle
// settings.
const std::array<uint8_t, 16> kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// Reference keystream block K_j: one EVP call per block, counter built by hand.
std::array<uint8_t, 16> RefBlock(uint64_t j, const std::array<uint8_t, 16>& key = kKey) {
  std::array<uint8_t, 16> in{}, out{};
  // The counter goes into the first eight bytes, lowest byte first, and the other eight stay zero.
  // Block 258 gives 2, 1, 0 and so on.
  for (int i = 0; i < 8; ++i) in[i] = static_cast<uint8_t>(j >> (8 * i));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  // One whole block goes in and one comes out, so padding is off and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Counters start at 1, so position 15 is byte 15 of block 1 and position 17 is byte 1 of block 2.
uint8_t RefByte(uint64_t pos) { return RefBlock(pos / 16 + 1)[pos % 16]; }

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  // Room for two digits and the terminating zero.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// A stream over zeros decrypts to the keystream itself.
std::shared_ptr<SeekableAesStream> OverZeros(size_t size, std::shared_ptr<MemoryStream>* base = nullptr) {
  auto m = std::make_shared<MemoryStream>(std::vector<uint8_t>(size, 0));
  // Hands out the wrapped stream for tests that check its length, position or disposal.
  if (base) *base = m;
  return std::make_shared<SeekableAesStream>(m, kKey);
}

struct PositionCase {
  int64_t pos;
  size_t count;
  // Written out by hand instead of computed, so the table also guards against a mistake in the
  // position formula. Ten bytes from position 10 take six from block 1 and four from block 2.
  std::vector<std::pair<uint64_t, int>> blockBytes;  // (block j, index in block) per byte read
};

TEST(SeekableAesStream, KeystreamPositions) {
  const std::vector<PositionCase> cases = {
      {0,
       16,
       {{1, 0},
        {1, 1},
        {1, 2},
        {1, 3},
        {1, 4},
        {1, 5},
        {1, 6},
        {1, 7},
        {1, 8},
        {1, 9},
        {1, 10},
        {1, 11},
        {1, 12},
        {1, 13},
        {1, 14},
        {1, 15}}},
      {17, 1, {{2, 1}}},
      {10, 10, {{1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14}, {1, 15}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}},
      {31, 2, {{2, 15}, {3, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " count " << c.count);
    auto s = OverZeros(64);
    s->SetPosition(c.pos);
    std::vector<uint8_t> got(c.count);
    ASSERT_EQ(s->Read(got.data(), got.size()), c.count);
    for (size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(got[i], RefBlock(c.blockBytes[i].first)[c.blockBytes[i].second]) << "byte " << i;
    // The position moves on by the bytes read, also when the read ends inside a block.
    EXPECT_EQ(s->Position(), c.pos + static_cast<int64_t>(c.count));
  }
}

TEST(SeekableAesStream, FirstBlockUsesCounterOne) {
  std::array<uint8_t, 16> c1{};
  c1[0] = 1;
  auto s = OverZeros(16);
  std::array<uint8_t, 16> got{};
  ASSERT_EQ(s->Read(got.data(), 16), 16u);
  EXPECT_EQ(got, RefBlock(1));
  // Block 0 is what a counter starting at zero would have produced.
  EXPECT_NE(got, RefBlock(0));
}

TEST(SeekableAesStream, ReadAtArrayOffsetTransformsOnlyThatSpan) {
  std::vector<uint8_t> plain(40);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  auto storage = std::make_shared<MemoryStream>();
  SeekableAesStream writer(storage, kKey);
  writer.Write(plain.data(), plain.size());

  SeekableAesStream reader(std::make_shared<MemoryStream>(storage->ToArray()), kKey);
  // Positions 21 to 28 are bytes 5 to 12 of block 2, so the read neither starts nor ends on a
  // block boundary.
  reader.SetPosition(21);
  // The filler on both sides of the eight target bytes shows any write outside the requested span.
  std::vector<uint8_t> array(16, 0xEE);
  ASSERT_EQ(reader.Read(array.data() + 4, 8), 8u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(array[i], 0xEE);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(array[4 + i], plain[21 + i]);
  for (size_t i = 12; i < 16; ++i) EXPECT_EQ(array[i], 0xEE);
}

TEST(SeekableAesStream, SeekBackAndRereadGivesSameBytes) {
  auto s = OverZeros(1000);
  std::vector<uint8_t> a(300), b(300), c(300);
  s->Seek(123, SeekOrigin::Begin);
  ASSERT_EQ(s->Read(a.data(), a.size()), 300u);
  // The first read ended at 423, so this returns to 123.
  s->Seek(-300, SeekOrigin::Current);
  ASSERT_EQ(s->Read(b.data(), b.size()), 300u);
  EXPECT_EQ(a, b);
  // Reading a neighbouring range first changes nothing: no state carries between reads.
  s->Seek(-700, SeekOrigin::End);
  // The detour reads 300 to 349, which lies within the range that is read again afterwards.
  std::vector<uint8_t> other(50);
  s->Read(other.data(), other.size());
  s->SetPosition(123);
  ASSERT_EQ(s->Read(c.data(), c.size()), 300u);
  EXPECT_EQ(a, c);
  // Equal reads could still be equally wrong, so some bytes are also held against the reference.
  for (size_t i = 0; i < a.size(); i += 37) EXPECT_EQ(a[i], RefByte(123 + i));
}

TEST(SeekableAesStream, WriteThenReadThroughTwoInstances) {
  std::string text = "plain bytes of a bundle, longer than one block and not aligned";
  auto storage = std::make_shared<MemoryStream>();
  {
    SeekableAesStream w(storage, kKey);
    // Without this, Dispose would close the storage too, and it could not be wrapped again below.
    w.autoDisposeBaseStream = false;
    w.SetPosition(0);
    // The split falls inside the first block, so the second write has to begin at keystream byte
    // 5.
    w.Write(text.data(), 5);
    w.Write(text.data() + 5, text.size() - 5);  // a second write continues the keystream
    w.Dispose();
  }
  ASSERT_FALSE(storage->IsDisposed());
  const auto& stored = storage->bytes();
  ASSERT_EQ(stored.size(), text.size());
  for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(stored[i], static_cast<uint8_t>(text[i]) ^ RefByte(i)) << i;

  // The writes moved the position of the shared storage to its end; reading has to start at 0
  // again.
  storage->SetPosition(0);
  SeekableAesStream r(storage, kKey);
  std::string back(text.size(), '\0');
  ASSERT_EQ(r.Read(back.data(), back.size()), text.size());
  EXPECT_EQ(back, text);
}

TEST(SeekableAesStream, ForwardsStreamFacts) {
  std::shared_ptr<MemoryStream> base;
  auto s = OverZeros(77, &base);
  EXPECT_EQ(s->Length(), base->Length());
  EXPECT_TRUE(s->CanRead());
  EXPECT_TRUE(s->CanSeek());
  EXPECT_TRUE(s->CanWrite());
  // Seeking past the end is allowed: 77 + 5 = 82, and the wrapped stream moves along.
  EXPECT_EQ(s->Seek(5, SeekOrigin::End), 82);
  EXPECT_EQ(base->Position(), 82);
  s->SetLength(10);
  EXPECT_EQ(base->Length(), 10);
  // A short read returns what the wrapped stream returned.
  s->SetPosition(6);
  std::vector<uint8_t> buf(16);
  // Of the 10 bytes left after SetLength, four follow position 6.
  EXPECT_EQ(s->Read(buf.data(), buf.size()), 4u);

  // The second argument makes the memory stream read-only, and the wrapper has to report that.
  auto ro = std::make_shared<MemoryStream>(std::vector<uint8_t>(4), false);
  SeekableAesStream r(ro, kKey);
  EXPECT_FALSE(r.CanWrite());
}

TEST(SeekableAesStream, DisposeFollowsAutoDisposeFlag) {
  std::shared_ptr<MemoryStream> base;
  auto keep = OverZeros(32, &base);
  keep->autoDisposeBaseStream = false;
  keep->Dispose();
  EXPECT_TRUE(keep->IsDisposed());
  EXPECT_FALSE(base->IsDisposed());
  uint8_t b[4];
  EXPECT_EQ(base->Read(b, 4), 4u);
  // The wrapper remembers its own disposal and refuses to read even though the stream below is
  // still open.
  EXPECT_THROW(keep->Read(b, 4), std::runtime_error);

  std::shared_ptr<MemoryStream> base2;
  auto drop = OverZeros(32, &base2);
  EXPECT_TRUE(drop->autoDisposeBaseStream);
  drop->Dispose();
  EXPECT_TRUE(base2->IsDisposed());
}

TEST(SeekableAesStream, AbsentStreamFailsOnFirstUse) {
  // The constructor accepts a null stream. Read then throws, while CanRead answers false without
  // throwing.
  SeekableAesStream s(nullptr, kKey);
  uint8_t b[1];
  EXPECT_THROW(s.Read(b, 1), std::runtime_error);
  EXPECT_FALSE(s.CanRead());
}

TEST(SeekableAesStream, LargeReadsMatchBlockByBlockReference) {
  // Spans several batches of the keystream, starting inside a block.
  const size_t size = 300 * 1024;
  auto s = OverZeros(size + 64);
  s->SetPosition(7);
  std::vector<uint8_t> got(size);
  ASSERT_EQ(s->ReadFully(got.data(), got.size()), size);
  // 4093 leaves 13 when divided by 16, so the samples wander through all the offsets within a
  // block.
  for (size_t i = 0; i < size; i += 4093) EXPECT_EQ(got[i], RefByte(7 + i)) << i;
  EXPECT_EQ(got[size - 1], RefByte(7 + size - 1));
  // The read began at 7, so this index is stream position 65536, the first byte of block 4097 and
  // the start of the second 64 KiB.
  EXPECT_EQ(got[65536 - 7], RefByte(65536));
}

TEST(SeekableAesStream, OneCipherCallPerReadOfUpTo64KiB) {
  struct Case {
    int64_t pos;
    size_t count;
    uint64_t calls;
  };
  // Each further 64 KiB begun costs one more call: 65553 bytes are 65536 + 17 and take two, 200000
  // take four. From position 15, 65536 bytes touch 4097 blocks instead of 4096 and must still take
  // one.
  const std::vector<Case> cases = {{0, 1, 1},      {5, 16, 1},    {0, 65536, 1}, {7, 65536, 1},
                                   {15, 65536, 1}, {0, 65553, 2}, {3, 200000, 4}};
  testing_support::TempDir dir;
  testing_support::WriteFile(dir / "zeros.bin", std::string(300000, '\0'));
  // Memory and file streams must need the same number of calls.
  for (bool inMemory : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (inMemory ? "memory " : "file ") << c.pos << "+" << c.count);
      std::shared_ptr<engine::Stream> base;
      if (inMemory)
        base = std::make_shared<MemoryStream>(std::vector<uint8_t>(300000, 0));
      else
        base = std::make_shared<engine::FileStream>((dir / "zeros.bin").string(), engine::FileMode::Open,
                                                    engine::FileAccess::Read);
      SeekableAesStream s(base, kKey);
      s.SetPosition(c.pos);
      std::vector<uint8_t> buf(c.count);
      const uint64_t before = t_cipherCalls;
      ASSERT_EQ(s.ReadFully(buf.data(), buf.size()), c.count);
      EXPECT_EQ(t_cipherCalls - before, c.calls);
      // The first and last byte show that the counted calls also produced the right keystream.
      EXPECT_EQ(buf.front(), RefByte(static_cast<uint64_t>(c.pos)));
      EXPECT_EQ(buf.back(), RefByte(static_cast<uint64_t>(c.pos) + c.count - 1));
    }
  }
}

// The reference keystream of [pos, pos + count): counter blocks built by hand, one OpenSSL ECB
// call over all of them.
std::vector<uint8_t> RefKeystream(uint64_t pos, size_t count) {
  // Both ends are included. Two bytes from position 31 give first = 2 and last = 48 / 16 = 3.
  const uint64_t first = pos / 16 + 1, last = (pos + count + 15) / 16;
  std::vector<uint8_t> counters((last - first + 1) * 16, 0), ks(counters.size());
  for (uint64_t j = first; j <= last; ++j)
    for (int i = 0; i < 8; ++i) counters[(j - first) * 16 + i] = static_cast<uint8_t>(j >> (8 * i));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, ks.data(), &n, counters.data(), static_cast<int>(counters.size()));
  EVP_CIPHER_CTX_free(ctx);
  // Cuts off the bytes of the first block that lie before pos. For position 31 these are 15, and
  // the two bytes after them are returned.
  return {ks.begin() + static_cast<long>(pos % 16), ks.begin() + static_cast<long>(pos % 16 + count)};
}

TEST(SeekableAesStream, EveryKeystreamRoadMatchesTheReference) {
  // Spans around the sizes each road groups blocks by (1, 8 and 16 blocks, 64 KiB batches),
  // starting on and off block boundaries; high counters carry into every byte of the counter.
  struct Span {
    uint64_t pos;
    size_t count;
  };
  // The span at 2^36 - 40 starts in block 2^32 - 2 and runs past 2^32, so a counter that carried
  // through just its low 32 bits would fail there.
  const Span spans[] = {{0, 1},
                        {5, 3},
                        {15, 1},
                        {0, 16},
                        {16, 16},
                        {3, 16},
                        {0, 127},
                        {1, 128},
                        {9, 129},
                        {0, 255},
                        {7, 256},
                        {0, 257},
                        {11, 4096},
                        {0, 4095},
                        {16, 4097},
                        {1, 65535},
                        {0, 65536},
                        {15, 65537},
                        {4, 200000},
                        {(uint64_t(1) << 36) - 40, 5000},
                        {(uint64_t(1) << 40) + 3, 300}};
  std::vector<KeystreamRoad> roads;
  // Listed from fastest to slowest, because the check below expects the constructor without a road
  // to choose the first one available. Roads the processor lacks are left out instead of failing
  // the test.
  for (KeystreamRoad r : {KeystreamRoad::Vaes, KeystreamRoad::AesNi, KeystreamRoad::OpenSsl})
    if (BundleKeystream::Has(r)) roads.push_back(r);
  ASSERT_FALSE(roads.empty());
  EXPECT_EQ(BundleKeystream(kKey).road(), roads.front());  // the fastest one it has
  for (KeystreamRoad road : roads) {
    BundleKeystream ks(kKey, road);
    EXPECT_EQ(ks.road(), road);
    for (const Span& span : spans) {
      SCOPED_TRACE(testing::Message() << "road " << static_cast<int>(road) << " pos " << span.pos << " count "
                                      << span.count);
      const std::vector<uint8_t> ref = RefKeystream(span.pos, span.count);
      std::vector<uint8_t> got(span.count);
      ks.Generate(got.data(), got.size(), static_cast<int64_t>(span.pos));
      // An ASSERT, since ref is also the yardstick for the second half of the loop.
      ASSERT_EQ(got, ref);
      // Out of place, from a source that is not zero, into an array at an odd offset.
      std::vector<uint8_t> src(span.count), out(span.count + 3, 0xEE);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31 + 7);
      ks.ApplyFrom(src.data(), out.data() + 1, src.size(), static_cast<int64_t>(span.pos));
      // The two neighbours of the output span must keep their filler, so a road that works in
      // whole blocks may not spill over.
      EXPECT_EQ(out[0], 0xEE);
      EXPECT_EQ(out[span.count + 1], 0xEE);
      for (size_t i = 0; i < src.size(); ++i)
        ASSERT_EQ(out[1 + i], static_cast<uint8_t>(src[i] ^ ref[i])) << "byte " << i;
    }
  }
  // Asking for a road the processor lacks must throw instead of quietly taking another. This runs
  // just on machines without AES-NI.
  if (!BundleKeystream::Has(KeystreamRoad::AesNi)) {
    EXPECT_THROW(BundleKeystream(kKey, KeystreamRoad::AesNi), std::runtime_error);
  }
}

TEST(SeekableAesStream, KeyIsDerivedOncePerPasswordAndSalt) {
  const char* saltA = "AAECAwQFBgcICQoLDA0ODw==";
  const char* saltB = "EBESExQVFhcYGRobHB0eHw==";
  engine::Settings::Set({{"bundlePassword", "Pa55word"}, {"bundleSalt", saltA}});
  // Taken before the writer is built, so that the writer's key counts as well.
  const uint64_t before = t_derivations;
  std::vector<uint8_t> plain(100);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  auto storage = std::make_shared<MemoryStream>();
  SeekableAesStream(storage).Write(plain.data(), plain.size());
  for (int i = 0; i < 20; ++i) {
    // Each stream takes its key from the settings again, yet all twenty and the writer may cost
    // one derivation together.
    SeekableAesStream s(std::make_shared<MemoryStream>(storage->ToArray()));
    std::vector<uint8_t> back(plain.size());
    ASSERT_EQ(s.Read(back.data(), back.size()), plain.size());
    ASSERT_EQ(back, plain);
  }
  const uint64_t once = t_derivations;
  EXPECT_LE(once - before, 1u);  // none when an earlier case left the same pair derived
  EXPECT_EQ(BundleKeystream::KeyFromSettings(),
            BundleKeystream::DeriveKey("Pa55word",
                                       std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // Neither call above moved the counter: KeyFromSettings reuses the derived key, and a direct
  // DeriveKey is not counted.
  EXPECT_EQ(t_derivations, once);

  // Another salt, another password: each derived once; the stream follows the settings.
  engine::Settings::Set({{"bundlePassword", "Pa55word"}, {"bundleSalt", saltB}});
  // This call derives the key for the new salt, and the stream built next must reuse it, which
  // gives one derivation for both.
  const auto keyB = BundleKeystream::KeyFromSettings();
  SeekableAesStream(std::make_shared<MemoryStream>());
  EXPECT_EQ(t_derivations, once + 1);
  EXPECT_NE(keyB, BundleKeystream::DeriveKey(
                      "Pa55word", std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // The salt stays and the password changes, so a key remembered by salt alone would be wrong
  // here.
  engine::Settings::Set({{"bundlePassword", "0therPw!"}, {"bundleSalt", saltB}});
  SeekableAesStream(std::make_shared<MemoryStream>());
  SeekableAesStream(std::make_shared<MemoryStream>());
  EXPECT_EQ(t_derivations, once + 2);
  // The settings are global, and later tests must not find this pair in them.
  engine::Settings::Clear();
}

TEST(SeekableAesStream, KeyDerivationIsPbkdf1Sha1With100Iterations) {
  std::string password = "Pa55word";
  std::vector<uint8_t> salt(16);
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(0xA0 + i);
  // Independent computation through the EVP digest interface.
  std::vector<uint8_t> t(password.begin(), password.end());
  // The first round hashes the password followed by the salt.
  t.insert(t.end(), salt.begin(), salt.end());
  for (int i = 0; i < 100; ++i) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(t.data(), t.size(), md, &n, EVP_sha1(), nullptr);
    // Each further round hashes the 20-byte digest of the one before, without password or salt.
    t.assign(md, md + n);
  }
  auto key = BundleKeystream::DeriveKey(password, salt);
  // The key is the first 16 of the digest's 20 bytes. Comparing as hex makes a mismatch readable.
  EXPECT_EQ(Hex(key.data(), 16), Hex(t.data(), 16));
}

TEST(SeekableAesStream, KeyComesFromSettings) {
  std::vector<uint8_t> salt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  engine::Settings::Set({{"bundlePassword", "Pa55word"}, {"bundleSalt", "AAECAwQFBgcICQoLDA0ODw=="}});
  EXPECT_EQ(BundleKeystream::KeyFromSettings(), BundleKeystream::DeriveKey("Pa55word", salt));

  struct Bad {
    nlohmann::json settings;
    std::string message;
  };
  // Each row breaks one thing: a missing password, a missing salt, a salt that decodes to the
  // wrong length, and one that is not Base64 at all. The messages name the setting concerned.
  const std::vector<Bad> bad = {
      {{{"bundleSalt", "AAECAwQFBgcICQoLDA0ODw=="}}, "setting 'bundlePassword' is not set"},
      {{{"bundlePassword", "Pa55word"}}, "setting 'bundleSalt' is not set"},
      {{{"bundlePassword", "Pa55word"}, {"bundleSalt", "AAEC"}}, "setting 'bundleSalt' must hold 16 bytes"},
      {{{"bundlePassword", "Pa55word"}, {"bundleSalt", "not base64!"}}, "setting 'bundleSalt' is not valid Base64"},
  };
  for (const auto& b : bad) {
    engine::Settings::Set(b.settings);
    // Written as try and catch because the message is compared as well as the exception type. The
    // constructor itself must throw, not the first read.
    try {
      SeekableAesStream s(std::make_shared<MemoryStream>());
      // Reached when the constructor did not throw.
      ADD_FAILURE() << "accepted " << b.settings.dump();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), b.message);
    }
  }
  engine::Settings::Clear();
}

TEST(SeekableAesStream, KeystreamMatchesOpensslCommandLineEcb) {
  testing_support::TempDir dir;
  const size_t blocks = 40;
  std::string counters;
  // Counters 1 to 40 in the layout of RefBlock, so the tool's output is the keystream from
  // position 0.
  for (uint64_t j = 1; j <= blocks; ++j) {
    char c[16] = {};
    for (int i = 0; i < 8; ++i) c[i] = static_cast<char>(static_cast<uint8_t>(j >> (8 * i)));
    counters.append(c, 16);
  }
  testing_support::WriteFile(dir / "counters.bin", counters);
  // Needs the openssl tool on the path. With -nopad the output has the size of the input, 640
  // bytes; padding would add a block and fail the size check below.
  std::string cmd = "openssl enc -aes-128-ecb -nopad -K " + Hex(kKey.data(), 16) + " -in '" +
                    (dir / "counters.bin").string() + "' -out '" + (dir / "ks.bin").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string expected = testing_support::ReadFile(dir / "ks.bin");
  ASSERT_EQ(expected.size(), blocks * 16);

  auto s = OverZeros(blocks * 16);
  std::string got(blocks * 16, '\0');
  // The stream lies over zeros, so what it reads is the keystream and can be compared directly.
  ASSERT_EQ(s->Read(got.data(), got.size()), got.size());
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(got.data()), got.size()),
            Hex(reinterpret_cast<const uint8_t*>(expected.data()), expected.size()));
}

}  // namespace
