// Payload cipher and compression: format, round trips, rejected payloads and keys, and payloads
// exchanged with independent writers and readers (the openssl and gzip command-line tools). The
// reader's cases run once per inflate engine the build has (zlib always, ISA-L where built in):
// same bytes, same messages.
#include "boot/ZipUtility.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/TempDir.h"
#include "payload_support.h"
#include "platform/engine/Settings.h"

using namespace payload_test;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class ZipUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("BOOTLAYER_PAYLOAD_KEY");
    ::unsetenv("BOOTLAYER_PAYLOAD_IV");
    engine::Settings::Set({{"payloadKey", kKeyBase64}, {"payloadIv", kIvBase64}});
  }
  void TearDown() override { engine::Settings::Clear(); }
  PayloadKey key = TestKey();
};

// The reader's cases, once per inflate engine.
class ZipUtilityReaderTest : public ZipUtilityTest, public ::testing::WithParamInterface<PayloadInflater> {
 protected:
  Bytes Read(const Bytes& payload, const PayloadKey& k) { return ZipUtility::DecompressBytes2(payload, k, GetParam()); }
  Bytes Read(const Bytes& payload) { return Read(payload, key); }
  // Expects the read to throw PayloadError whose message contains `text`.
  void ExpectRejected(const Bytes& payload, const PayloadKey& k, const std::string& text) {
    try {
      Read(payload, k);
      ADD_FAILURE() << "accepted a bad payload; expected: " << text;
    } catch (const PayloadError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
};

std::vector<PayloadInflater> BuiltEngines() {
  std::vector<PayloadInflater> engines;
  for (PayloadInflater e : {PayloadInflater::Zlib, PayloadInflater::Isal})
    if (ZipUtility::HasInflater(e)) engines.push_back(e);
  return engines;
}

INSTANTIATE_TEST_SUITE_P(Engines, ZipUtilityReaderTest, ::testing::ValuesIn(BuiltEngines()),
                         [](const ::testing::TestParamInfo<PayloadInflater>& param) {
                           return param.param == PayloadInflater::Isal ? std::string("Isal") : std::string("Zlib");
                         });

// A GZip member with the given header flags and fields around raw deflate data (zlib, level 6).
struct MemberParts {
  Bytes extra, name, comment;  // name and comment without their terminating zero
  bool headerCrc = false;
  bool badHeaderCrc = false;
};
Bytes GzipWithHeader(const Bytes& plain, const MemberParts& parts) {
  Bytes m = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  if (!parts.extra.empty()) {
    m[3] |= 0x04;
    m.push_back(static_cast<uint8_t>(parts.extra.size()));
    m.push_back(static_cast<uint8_t>(parts.extra.size() >> 8));
    m.insert(m.end(), parts.extra.begin(), parts.extra.end());
  }
  for (auto [field, flag] : {std::pair{&parts.name, 0x08}, std::pair{&parts.comment, 0x10}}) {
    if (field->empty()) continue;
    m[3] |= flag;
    m.insert(m.end(), field->begin(), field->end());
    m.push_back(0);
  }
  if (parts.headerCrc) {
    m[3] |= 0x02;
    const uint32_t hcrc =
        static_cast<uint32_t>(crc32(0, m.data(), static_cast<uInt>(m.size()))) ^ (parts.badHeaderCrc ? 1u : 0u);
    m.push_back(static_cast<uint8_t>(hcrc));
    m.push_back(static_cast<uint8_t>(hcrc >> 8));
  }
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes raw(deflateBound(&zs, plain.size()));
  zs.next_in = const_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = raw.data();
  zs.avail_out = static_cast<uInt>(raw.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  raw.resize(zs.total_out);
  deflateEnd(&zs);
  m.insert(m.end(), raw.begin(), raw.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
  for (uint32_t v : {crc, static_cast<uint32_t>(plain.size())})
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return m;
}

std::string OpensslArgs(const PayloadKey& k) {
  return "-aes-256-cbc -K " + Hex(k.key.data(), 32) + " -iv " + Hex(k.iv.data(), 16);
}

Bytes FileBytes(const std::filesystem::path& p) { return ToBytes(ReadFile(p)); }
void PutBytes(const std::filesystem::path& p, const Bytes& b) { WriteFile(p, std::string(b.begin(), b.end())); }

// ---- Format and round trips ---------------------------------------------------------------

TEST_P(ZipUtilityReaderTest, RoundTripsAndMatchesTheFormatByteForByte) {
  struct Case {
    size_t size;
    bool compressible;
  };
  const Case cases[] = {{0, true},
                        {1, true},
                        {15, false},
                        {16, false},
                        {17, true},
                        {65535, false},
                        {65536, true},
                        {65537, false},
                        {300 * 1024, false},
                        {2 << 20, true},
                        {(1 << 20) - 40, false},
                        {1 << 20, false},
                        {(1 << 20) + 1, false},
                        {3 << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    const Bytes plain = Pattern(c.size, static_cast<uint32_t>(c.size), c.compressible);
    const Bytes payload = ZipUtility::CompressBytes2(plain, key);
    const Bytes member = plain.empty() ? Bytes{} : Gzip(plain);
    EXPECT_EQ(payload.size(), 16 * (member.size() / 16 + 1));
    EXPECT_EQ(payload, Encrypt(member, key));
    EXPECT_EQ(Read(payload), plain);
  }
}

TEST_P(ZipUtilityReaderTest, EmptyInputIsOneBlockOfPadding) {
  const Bytes payload = ZipUtility::CompressBytes2(Bytes{}, key);
  ASSERT_EQ(payload.size(), 16u);
  EXPECT_EQ(DecryptRaw(payload, key), Bytes(16, 16));
  EXPECT_TRUE(Read(payload).empty());
}

TEST_F(ZipUtilityTest, InputIsNotModified) {
  const Bytes plain = Pattern(5000, 3, true);
  Bytes copy = plain;
  const Bytes payload = ZipUtility::CompressBytes2(&copy);
  EXPECT_EQ(copy, plain);
  Bytes payloadCopy = payload;
  EXPECT_EQ(ZipUtility::DecompressBytes2(&payloadCopy), plain);
  EXPECT_EQ(payloadCopy, payload);
}

TEST_F(ZipUtilityTest, SettingsKeyIsTheConfiguredPair) {
  const Bytes plain = Pattern(1000, 9, true);
  EXPECT_EQ(ZipUtility::CompressBytes2(plain), ZipUtility::CompressBytes2(plain, key));
  EXPECT_EQ(ZipUtility::DecompressBytes2(ZipUtility::CompressBytes2(plain, key)), plain);
}

TEST_F(ZipUtilityTest, ConcurrentCallsAgree) {
  const Bytes plain = Pattern(400 * 1024, 5, true);
  const Bytes payload = ZipUtility::CompressBytes2(plain, key);
  std::vector<std::thread> threads;
  std::vector<int> ok(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      ok[t] = ZipUtility::DecompressBytes2(payload) == plain && ZipUtility::CompressBytes2(plain) == payload;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(6, 1));
}

// ---- Rejected payloads --------------------------------------------------------------------

TEST_F(ZipUtilityTest, AbsentInputIsRejected) {
  EXPECT_THROW(ZipUtility::DecompressBytes2(static_cast<const Bytes*>(nullptr)), PayloadError);
  EXPECT_THROW(ZipUtility::CompressBytes2(static_cast<const Bytes*>(nullptr)), PayloadError);
}

TEST_P(ZipUtilityReaderTest, LengthsThatAreNotWholeBlocksAreRejected) {
  const Bytes good = ZipUtility::CompressBytes2(Pattern(100, 1, true), key);
  ExpectRejected({}, key, "payload is empty");
  for (size_t n : {1u, 15u, 17u, 31u, 33u}) {
    SCOPED_TRACE(n);
    Bytes b(n, 0xAB);
    ExpectRejected(b, key, "length " + std::to_string(n) + " is not a multiple of the 16-byte cipher block");
  }
  Bytes cut(good.begin(), good.end() - 1);
  ExpectRejected(cut, key, "is not a multiple of the 16-byte cipher block");
}

TEST_P(ZipUtilityReaderTest, BadPaddingIsRejected) {
  // Raw blocks whose last bytes are no valid PKCS#7 padding.
  std::vector<Bytes> lastBlocks;
  lastBlocks.push_back(Bytes(16, 0));   // pad byte 0
  lastBlocks.push_back(Bytes(16, 17));  // longer than a block
  Bytes mixed(16, 4);
  mixed[13] = 3;  // 04 04 03 04: inconsistent
  lastBlocks.push_back(mixed);
  for (const Bytes& last : lastBlocks) {
    Bytes data = Gzip(Pattern(40, 2, true));
    data.resize(48, 0x55);
    data.insert(data.end(), last.begin(), last.end());
    ExpectRejected(Encrypt(data, key, false), key, "payload padding is invalid (wrong key or damaged payload)");
  }
  // A single block.
  ExpectRejected(Encrypt(Bytes(16, 0), key, false), key, "payload padding is invalid");
}

TEST_P(ZipUtilityReaderTest, WrongKeyOrIvIsRejected) {
  const Bytes payload = ZipUtility::CompressBytes2(Pattern(3000, 4, true), key);
  for (uint8_t i = 0; i < 64; ++i) {
    PayloadKey other = key;
    other.key[i % 32] ^= static_cast<uint8_t>(i + 1);
    EXPECT_THROW(Read(payload, other), PayloadError) << int(i);
  }
  // A wrong IV garbles only the first block: the GZip check catches it.
  PayloadKey otherIv = key;
  otherIv.iv[0] ^= 0x80;
  EXPECT_THROW(Read(payload, otherIv), PayloadError);
}

TEST_P(ZipUtilityReaderTest, DecryptedBytesThatAreNotGzipAreRejected) {
  ExpectRejected(Encrypt(ToBytes("plain text that was never compressed, long enough"), key), key,
                 "not a GZip member (bad magic");
  ExpectRejected(Encrypt(ToBytes("short"), key), key, "too short to be a GZip member");
  Bytes badMethod = Gzip(Pattern(100, 1, true));
  badMethod[2] = 7;  // compression method other than deflate
  ExpectRejected(Encrypt(badMethod, key), key, "payload GZip data is corrupt");
}

TEST_P(ZipUtilityReaderTest, CorruptGzipIsRejected) {
  const Bytes member = Gzip(Pattern(20000, 8, true));
  struct Case {
    size_t offset;  // from the end when `fromEnd`
    bool fromEnd;
    const char* message;
  };
  for (const Case& c : {Case{40, false, "GZip"}, Case{8, true, "payload GZip data is corrupt: incorrect data check"},
                        Case{3, true, "payload GZip data is corrupt: incorrect length check"}}) {
    SCOPED_TRACE(c.message);
    Bytes bad = member;
    bad[c.fromEnd ? bad.size() - c.offset : c.offset] ^= 0x5A;
    ExpectRejected(Encrypt(bad, key), key, c.message);
  }
}

// Raw deflate bits, least significant first; Huffman codes go most significant bit first.
class DeflateBits {
 public:
  DeflateBits& Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Put((value >> i) & 1);
    return *this;
  }
  DeflateBits& Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Put((code >> i) & 1);
    return *this;
  }
  DeflateBits& Byte(uint8_t b) { return Bits(b, 8); }
  // A GZip member around the bits (and some zero bytes after them); its trailer is never reached.
  Bytes Member() const {
    const uint8_t header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    Bytes m(sizeof header + bytes_.size() + 16, 0);
    std::copy(std::begin(header), std::end(header), m.begin());
    std::copy(bytes_.begin(), bytes_.end(), m.begin() + sizeof header);
    return m;
  }

 private:
  void Put(uint32_t bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | bit << (used_ % 8));
    ++used_;
  }
  Bytes bytes_;
  size_t used_ = 0;
};

TEST_F(ZipUtilityTest, EveryEngineNamesEachKindOfDamagedDeflateDataAlike) {
  // Fixed Huffman codes: literals 0..143 are 8 bits from 0x30, lengths 256..279 7 bits from 0,
  // 280..287 8 bits from 0xC0; distance codes are 5 bits.
  struct Case {
    const char* what;
    Bytes member;
    const char* message;
  };
  const Case cases[] = {
      {"reserved block type", DeflateBits().Bits(1, 1).Bits(3, 2).Member(),
       "payload GZip data is corrupt: invalid block type"},
      {"stored block lengths that disagree",
       DeflateBits().Bits(1, 1).Bits(0, 2).Bits(0, 5).Byte(5).Byte(0).Byte(0).Byte(0).Member(),
       "payload GZip data is corrupt: invalid stored block lengths"},
      {"length code 286", DeflateBits().Bits(1, 1).Bits(1, 2).Code(0x30 + 'a', 8).Code(0xC0 + 6, 8).Member(),
       "payload GZip data is corrupt: invalid literal/length code"},
      {"distance code 30", DeflateBits().Bits(1, 1).Bits(1, 2).Code(0x30 + 'a', 8).Code(1, 7).Code(30, 5).Member(),
       "payload GZip data is corrupt: invalid distance code"},
      {"distance before the first byte", DeflateBits().Bits(1, 1).Bits(1, 2).Code(1, 7).Code(0, 5).Member(),
       "payload GZip data is corrupt: invalid distance too far back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (PayloadInflater engine : BuiltEngines()) {
      SCOPED_TRACE(engine == PayloadInflater::Isal ? "ISA-L" : "zlib");
      try {
        ZipUtility::DecompressBytes2(Encrypt(c.member, key), key, engine);
        ADD_FAILURE() << "accepted";
      } catch (const PayloadError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST_P(ZipUtilityReaderTest, TruncatedGzipIsRejected) {
  const Bytes member = Gzip(Pattern(200000, 6, false));
  for (size_t cut : {size_t(1), size_t(4), size_t(8), member.size() / 2, member.size() - 20}) {
    SCOPED_TRACE(cut);
    Bytes shortMember(member.begin(), member.end() - static_cast<long>(cut));
    ExpectRejected(Encrypt(shortMember, key), key, "payload GZip member is truncated");
  }
}

TEST_P(ZipUtilityReaderTest, BytesAfterTheMemberAreRejected) {
  const Bytes member = Gzip(Pattern(5000, 7, true));
  Bytes oneByte = member;
  oneByte.push_back(0);
  ExpectRejected(Encrypt(oneByte, key), key, "payload has 1 bytes after the GZip member");

  // A second member (a concatenated GZip file) is data after the first, too.
  Bytes two = member;
  const Bytes second = Gzip(ToBytes("more"));
  two.insert(two.end(), second.begin(), second.end());
  ExpectRejected(Encrypt(two, key), key,
                 "payload has " + std::to_string(second.size()) + " bytes after the GZip member");

  // Trailing data that starts past the first decrypted chunk.
  Bytes big = Gzip(Pattern(2500000, 11, false));
  Bytes tailJunk(70000, 0xEE);
  big.insert(big.end(), tailJunk.begin(), tailJunk.end());
  ExpectRejected(Encrypt(big, key), key, "payload has 70000 bytes after the GZip member");
}

TEST_P(ZipUtilityReaderTest, LyingLengthFieldIsRejectedNotTrusted) {
  // The output is sized from ISIZE, capped by deflate's expansion bound, and grows past it when
  // it is too small; the decoder's own length check then rejects the member either way.
  const Bytes plain = Pattern(3 << 20, 12, true);
  const Bytes member = Gzip(plain);
  for (uint32_t claim : {0xFFFFFFFFu, 0u, 1u, static_cast<uint32_t>(plain.size() / 3)}) {
    SCOPED_TRACE(claim);
    Bytes bad = member;
    for (int i = 0; i < 4; ++i) bad[bad.size() - 4 + i] = static_cast<uint8_t>(claim >> (8 * i));
    ExpectRejected(Encrypt(bad, key), key, "payload GZip data is corrupt: incorrect length check");
  }
}

TEST_P(ZipUtilityReaderTest, HeaderFieldsOfAnyLengthAreReadPast) {
  // Names and extra fields longer than the piece the reader decrypts at a time (256 KiB) too.
  const Bytes plain = Pattern(70000, 31, true);
  const Bytes longName(300 * 1024, 'n');
  struct Case {
    const char* what;
    MemberParts parts;
  };
  const Case cases[] = {
      {"extra field", {Bytes(12, 0xE1), {}, {}, false, false}},
      {"largest extra field", {Bytes(65535, 0xE2), {}, {}, false, false}},
      {"name and comment", {{}, ToBytes("game.dll"), ToBytes("built by the content build"), false, false}},
      {"header CRC", {Bytes(3, 1), ToBytes("a"), ToBytes("b"), true, false}},
      {"name longer than a piece", {{}, longName, {}, true, false}},
      {"comment after a long extra field", {Bytes(65535, 0xE3), {}, longName, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(Encrypt(GzipWithHeader(plain, c.parts), key)), plain);
  }
}

TEST_P(ZipUtilityReaderTest, BadHeadersAreRejectedWithTheSameWords) {
  const Bytes plain = Pattern(5000, 32, true);
  ExpectRejected(Encrypt(GzipWithHeader(plain, {Bytes(2, 1), ToBytes("x"), {}, true, true}), key), key,
                 "payload GZip data is corrupt: header crc mismatch");
  Bytes reserved = GzipWithHeader(plain, {});
  reserved[3] |= 0x20;
  ExpectRejected(Encrypt(reserved, key), key, "payload GZip data is corrupt: unknown header flags set");
  Bytes method = GzipWithHeader(plain, {});
  method[2] = 9;
  ExpectRejected(Encrypt(method, key), key, "payload GZip data is corrupt: unknown compression method");
  // A member that ends inside its header's name.
  Bytes cut = GzipWithHeader(plain, {{}, Bytes(300 * 1024, 'n'), {}, false, false});
  cut.resize(280 * 1024);
  ExpectRejected(Encrypt(cut, key), key, "payload GZip member is truncated");
}

TEST_P(ZipUtilityReaderTest, MemberEndsAtEveryOffsetAroundAPieceBoundary) {
  // Stored (level 0) members whose last bytes, trailer included, fall on each side of the
  // reader's 256 KiB piece boundary: the deflate data may end in one piece and the trailer in
  // the next, and bytes after the member may start in either.
  constexpr size_t kPiece = 256 * 1024;
  const Bytes noise = Pattern(kPiece + 64, 33, false);
  for (size_t end = kPiece - 12; end <= kPiece + 12; ++end) {
    SCOPED_TRACE(end);
    // The stored blocks' overhead depends a little on the length: settle on the plain length.
    size_t plainLen = end - 18;
    for (int i = 0; i < 4; ++i)
      plainLen = plainLen + end - Gzip(Bytes(noise.begin(), noise.begin() + static_cast<long>(plainLen)), 0).size();
    const Bytes plain(noise.begin(), noise.begin() + static_cast<long>(plainLen));
    const Bytes member = Gzip(plain, 0);
    ASSERT_EQ(member.size(), end);
    EXPECT_EQ(Read(Encrypt(member, key)), plain);
    Bytes junk = member;
    junk.insert(junk.end(), 5, 0x5A);
    ExpectRejected(Encrypt(junk, key), key, "payload has 5 bytes after the GZip member");
    Bytes badCrc = member;
    badCrc[badCrc.size() - 8] ^= 0x01;
    ExpectRejected(Encrypt(badCrc, key), key, "payload GZip data is corrupt: incorrect data check");
    Bytes badLength = member;
    badLength[badLength.size() - 1] ^= 0x01;
    ExpectRejected(Encrypt(badLength, key), key, "payload GZip data is corrupt: incorrect length check");
  }
}

TEST_F(ZipUtilityTest, ReaderUsesTheFastestEngineTheBuildHas) {
  EXPECT_TRUE(ZipUtility::HasInflater(PayloadInflater::Zlib));
  EXPECT_TRUE(ZipUtility::HasInflater(ZipUtility::DefaultInflater()));
  const Bytes plain = Pattern(10000, 34, true);
  const Bytes payload = ZipUtility::CompressBytes2(plain, key);
  if (ZipUtility::HasInflater(PayloadInflater::Isal)) {
    EXPECT_EQ(ZipUtility::DefaultInflater(), PayloadInflater::Isal);
  } else {
    EXPECT_EQ(ZipUtility::DefaultInflater(), PayloadInflater::Zlib);
    try {
      ZipUtility::DecompressBytes2(payload, key, PayloadInflater::Isal);
      ADD_FAILURE() << "read with an engine the build lacks";
    } catch (const PayloadError& e) {
      EXPECT_STREQ(e.what(), "payload GZip: this build has no such decoder");
    }
  }
  EXPECT_EQ(ZipUtility::DecompressBytes2(payload, key), plain);
}

// ---- Keys ---------------------------------------------------------------------------------

TEST_F(ZipUtilityTest, KeyAndIvLengthsAreChecked) {
  struct Case {
    std::string key, iv, message;
  };
  const std::string goodKey = kKeyBase64, goodIv = kIvBase64;
  const Case cases[] = {
      {goodKey.substr(0, 43), goodIv, "setting 'payloadKey' is not valid Base64"},
      {goodKey + "A", goodIv, "setting 'payloadKey' is not valid Base64"},
      {"", goodIv, "setting 'payloadKey' decodes to 0 bytes; the AES-256 key must be 32 bytes (44 Base64 characters)"},
      {goodKey.substr(0, 40), goodIv, "setting 'payloadKey' decodes to 30 bytes"},
      {goodKey + "AAAA", goodIv, "setting 'payloadKey' is not valid Base64"},  // padding inside
      {goodKey.substr(0, 42) + "!=", goodIv, "setting 'payloadKey' is not valid Base64"},
      {"dGVzdC1vbmx5LXBheWxvYWQta2V5LTMyLWJ5dGVzISEh", goodIv, "decodes to 33 bytes"},
      {goodKey, goodIv.substr(0, 20), "setting 'payloadIv' decodes to 15 bytes"},
      {goodKey, goodIv.substr(0, 23), "setting 'payloadIv' is not valid Base64"},
      {goodKey, "dGVzdC1vbmx5LWl2LTE=",
       "setting 'payloadIv' decodes to 14 bytes; the IV must be 16 bytes (24 Base64 characters)"},
      {goodKey, goodKey, "setting 'payloadIv' decodes to 32 bytes"},
      {goodKey, "dGVzdC1vbmx5LWl2LTE2IR==", "setting 'payloadIv' is not valid Base64"},  // stray bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.iv);
    try {
      PayloadKey::FromBase64(c.key, c.iv);
      ADD_FAILURE() << "accepted";
    } catch (const PayloadKeyError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      if (!c.key.empty()) {
        EXPECT_EQ(what.find(c.key), std::string::npos) << "secret in the message";
      }
    }
  }
  const PayloadKey ok = PayloadKey::FromBase64(goodKey, goodIv);
  EXPECT_EQ(std::string(ok.key.begin(), ok.key.end()), "test-only-payload-key-32-bytes!!");
  EXPECT_EQ(std::string(ok.iv.begin(), ok.iv.end()), "test-only-iv-16!");
}

TEST_F(ZipUtilityTest, MissingSettingsNameTheSettingAndItsVariable) {
  engine::Settings::Set({{"payloadIv", kIvBase64}});
  try {
    PayloadKey::FromSettings();
    ADD_FAILURE();
  } catch (const PayloadKeyError& e) {
    EXPECT_STREQ(e.what(), "setting 'payloadKey' is not set (the payload key, Base64; or BOOTLAYER_PAYLOAD_KEY)");
  }
  engine::Settings::Set({{"payloadKey", kKeyBase64}});
  EXPECT_THROW(
      {
        try {
          PayloadKey::FromSettings();
        } catch (const PayloadKeyError& e) {
          EXPECT_STREQ(e.what(), "setting 'payloadIv' is not set (the payload IV, Base64; or BOOTLAYER_PAYLOAD_IV)");
          throw;
        }
      },
      PayloadKeyError);
}

TEST_F(ZipUtilityTest, EnvironmentOverridesTheSettingsFile) {
  engine::Settings::Set({{"payloadKey", "bad"}, {"payloadIv", kIvBase64}});
  ::setenv("BOOTLAYER_PAYLOAD_KEY", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", 1);
  const PayloadKey k = PayloadKey::FromSettings();
  ::unsetenv("BOOTLAYER_PAYLOAD_KEY");
  EXPECT_EQ(k.key, (std::array<uint8_t, 32>{}));
  EXPECT_EQ(k.iv, key.iv);
}

// In a fresh process (the key is decoded once per process): a bad setting fails at first use and
// is retried; once decoded, the key no longer follows the settings.
int KeyIsDecodedOnceChild() {
  engine::Settings::Set({{"payloadKey", "dG9vLXNob3J0"}, {"payloadIv", kIvBase64}});
  try {
    ZipUtility::CompressBytes2(std::span<const uint8_t>());
    return 1;
  } catch (const PayloadKeyError& e) {
    if (std::string(e.what()).find("setting 'payloadKey' decodes to 9 bytes") == std::string::npos) return 2;
  }
  try {
    ZipUtility::DecompressBytes2(Bytes(16, 0));
    return 3;
  } catch (const PayloadKeyError&) {
  }
  engine::Settings::Set({{"payloadKey", kKeyBase64}, {"payloadIv", kIvBase64}});
  ZipUtility::CompressBytes2(std::span<const uint8_t>());
  engine::Settings::Set({{"payloadKey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}, {"payloadIv", kIvBase64}});
  const Bytes plain = Pattern(100, 1, true);
  if (ZipUtility::CompressBytes2(plain) != ZipUtility::CompressBytes2(plain, TestKey())) return 4;
  return 0;
}

TEST_F(ZipUtilityTest, KeyIsDecodedOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the binary: fresh statics
  EXPECT_EXIT(std::exit(KeyIsDecodedOnceChild()), ::testing::ExitedWithCode(0), "");
}

// ---- Independent writers and readers ------------------------------------------------------

TEST_P(ZipUtilityReaderTest, PayloadOfTheGzipAndOpensslToolsIsRead) {
  TempDir dir("payload-cli");
  const Bytes plain = Pattern(150000, 21, true);
  PutBytes(dir / "game.dll", plain);
  struct Case {
    const char* flags;
    bool nameInHeader;
  };
  for (const Case& c : {Case{"-9", true}, Case{"-1", true}, Case{"-6 -n", false}}) {
    SCOPED_TRACE(c.flags);
    const std::string gz = (dir / "game.dll.gz").string(), enc = (dir / "payload.bin").string();
    ASSERT_EQ(Shell("gzip -c " + std::string(c.flags) + " '" + (dir / "game.dll").string() + "' > '" + gz + "'"), 0);
    const Bytes member = FileBytes(gz);
    ASSERT_GE(member.size(), 10u);
    EXPECT_EQ((member[3] & 0x08) != 0, c.nameInHeader);  // FNAME flag
    ASSERT_EQ(Shell("openssl enc " + OpensslArgs(key) + " -in '" + gz + "' -out '" + enc + "'"), 0);
    EXPECT_EQ(Read(FileBytes(enc)), plain);
  }
}

TEST_F(ZipUtilityTest, OurPayloadIsReadByTheOpensslAndGzipTools) {
  TempDir dir("payload-cli");
  for (size_t size : {size_t(0), size_t(1), size_t(100000)}) {
    SCOPED_TRACE(size);
    const Bytes plain = Pattern(size, 22, true);
    PutBytes(dir / "payload.bin", ZipUtility::CompressBytes2(plain, key));
    const std::string gz = (dir / "member.gz").string(), out = (dir / "plain.bin").string();
    ASSERT_EQ(
        Shell("openssl enc -d " + OpensslArgs(key) + " -in '" + (dir / "payload.bin").string() + "' -out '" + gz + "'"),
        0);
    if (size == 0) {
      EXPECT_EQ(std::filesystem::file_size(gz), 0u);  // no member at all
      continue;
    }
    ASSERT_EQ(Shell("gzip -dc < '" + gz + "' > '" + out + "'"), 0);
    EXPECT_EQ(FileBytes(out), plain);
  }
}

}  // namespace
