// File and memory streams: shared behaviour as a typed suite, then each stream's own rules.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TempDir.h"
#include "platform/engine/Stream.h"

using namespace engine;
using testing_support::TempDir;

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct FileMaker {
  TempDir dir;
  std::unique_ptr<Stream> Make() {
    return std::make_unique<FileStream>((dir / "s.bin").string(), FileMode::Create, FileAccess::ReadWrite);
  }
};
struct MemoryMaker {
  std::unique_ptr<Stream> Make() { return std::make_unique<MemoryStream>(); }
};

template <typename Maker>
class AnyStreamTest : public ::testing::Test {
 protected:
  Maker maker;
};
using Makers = ::testing::Types<FileMaker, MemoryMaker>;
TYPED_TEST_SUITE(AnyStreamTest, Makers);

TYPED_TEST(AnyStreamTest, WriteSeekReadAreExact) {
  auto s = this->maker.Make();
  EXPECT_TRUE(s->CanRead());
  EXPECT_TRUE(s->CanSeek());
  EXPECT_TRUE(s->CanWrite());
  auto data = Pattern(10000);
  s->Write(data.data(), data.size());
  EXPECT_EQ(s->Length(), 10000);
  EXPECT_EQ(s->Position(), 10000);

  struct Case {
    int64_t offset;
    SeekOrigin origin;
    int64_t expect;
  } cases[] = {{17, SeekOrigin::Begin, 17},  {5, SeekOrigin::Current, 22}, {-2, SeekOrigin::Current, 20},
               {-16, SeekOrigin::End, 9984}, {0, SeekOrigin::End, 10000},  {0, SeekOrigin::Begin, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(s->Seek(c.offset, c.origin), c.expect);
    EXPECT_EQ(s->Position(), c.expect);
  }
  s->SetPosition(4095);
  uint8_t buf[33];
  ASSERT_EQ(s->Read(buf, sizeof buf), sizeof buf);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 33), std::vector<uint8_t>(data.begin() + 4095, data.begin() + 4128));
  EXPECT_EQ(s->Position(), 4128);

  // At and past the end a read returns 0 and leaves the position.
  s->Seek(-3, SeekOrigin::End);
  EXPECT_EQ(s->ReadFully(buf, sizeof buf), 3u);
  EXPECT_EQ(s->Read(buf, sizeof buf), 0u);
  s->SetPosition(20000);
  EXPECT_EQ(s->Read(buf, sizeof buf), 0u);
  EXPECT_EQ(s->Position(), 20000);
}

TYPED_TEST(AnyStreamTest, SeekBeforeTheStartThrowsAndKeepsThePosition) {
  auto s = this->maker.Make();
  auto data = Pattern(100);
  s->Write(data.data(), data.size());
  s->SetPosition(40);
  EXPECT_NE(ErrorOf([&] { s->Seek(-41, SeekOrigin::Current); }).find("before the start"), std::string::npos);
  EXPECT_THROW(s->Seek(-101, SeekOrigin::End), std::runtime_error);
  EXPECT_THROW(s->SetPosition(-1), std::runtime_error);
  EXPECT_EQ(s->Position(), 40);
}

TYPED_TEST(AnyStreamTest, WritingPastTheEndAndSetLengthFillWithZeros) {
  auto s = this->maker.Make();
  uint8_t one = 0xAB;
  s->SetPosition(5);
  s->Write(&one, 1);
  EXPECT_EQ(s->Length(), 6);
  s->SetPosition(0);
  EXPECT_EQ(s->ReadToEnd(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0xAB}));
  s->SetLength(8);
  EXPECT_EQ(s->Length(), 8);
  EXPECT_EQ(s->Position(), 6);
  s->SetLength(2);  // the position moves back to the new end
  EXPECT_EQ(s->Length(), 2);
  EXPECT_EQ(s->Position(), 2);
  EXPECT_THROW(s->SetLength(-1), std::runtime_error);
  EXPECT_EQ(s->Length(), 2);
}

TYPED_TEST(AnyStreamTest, CopyToMovesTheRestInPieces) {
  auto s = this->maker.Make();
  auto data = Pattern(30000);
  s->Write(data.data(), data.size());
  s->SetPosition(1000);
  MemoryStream out;
  s->CopyTo(out);
  EXPECT_EQ(out.bytes(), std::vector<uint8_t>(data.begin() + 1000, data.end()));
  EXPECT_EQ(s->Position(), 30000);
}

TYPED_TEST(AnyStreamTest, DisposedStreamRefusesUse) {
  auto s = this->maker.Make();
  s->Dispose();
  s->Dispose();  // twice is fine
  EXPECT_TRUE(s->IsDisposed());
  EXPECT_FALSE(s->CanRead());
  EXPECT_FALSE(s->CanWrite());
  EXPECT_FALSE(s->CanSeek());
  uint8_t b = 0;
  EXPECT_NE(ErrorOf([&] { s->Read(&b, 1); }).find("closed"), std::string::npos);
  EXPECT_THROW(s->Write(&b, 1), std::runtime_error);
  EXPECT_THROW(s->Length(), std::runtime_error);
  EXPECT_THROW(s->Seek(0, SeekOrigin::Begin), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// FileStream

class FileStreamTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return (dir / name).string(); }
  TempDir dir;
};

TEST_F(FileStreamTest, OpenModes) {
  struct Case {
    const char* name;
    FileMode mode;
    bool exists;
    std::string error;  // empty: opens
    int64_t length;     // after opening
  } cases[] = {
      {"open-missing", FileMode::Open, false, "cannot open", 0},
      {"open-existing", FileMode::Open, true, "", 4},
      {"create-missing", FileMode::Create, false, "", 0},
      {"create-existing", FileMode::Create, true, "", 0},
      {"ooc-missing", FileMode::OpenOrCreate, false, "", 0},
      {"ooc-existing", FileMode::OpenOrCreate, true, "", 4},
      {"trunc-missing", FileMode::Truncate, false, "cannot open", 0},
      {"trunc-existing", FileMode::Truncate, true, "", 0},
      {"new-missing", FileMode::CreateNew, false, "", 0},
      {"new-existing", FileMode::CreateNew, true, "File exists", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path(c.name);
    if (c.exists) testing_support::WriteFile(path, "abcd");
    std::string err = ErrorOf([&] {
      FileStream f(path, c.mode, FileAccess::ReadWrite);
      EXPECT_EQ(f.Length(), c.length);
      EXPECT_EQ(f.Position(), 0);
    });
    if (c.error.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_TRUE(std::filesystem::exists(path));
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
      EXPECT_NE(err.find(path), std::string::npos) << err;  // the path is in the message
      if (c.exists) {
        EXPECT_EQ(testing_support::ReadFile(path), "abcd");
      }
    }
  }
}

TEST_F(FileStreamTest, AppendWritesAtTheEnd) {
  std::string path = Path("log.txt");
  testing_support::WriteFile(path, "ab");
  {
    FileStream f(path, FileMode::Append, FileAccess::Write);
    EXPECT_EQ(f.Position(), 2);
    f.Write("cd", 2);
    f.Flush();
  }
  EXPECT_EQ(testing_support::ReadFile(path), "abcd");
  EXPECT_THROW(FileStream(path, FileMode::Append, FileAccess::ReadWrite), std::runtime_error);
}

TEST_F(FileStreamTest, AccessIsEnforcedWithThePathInTheMessage) {
  std::string path = Path("a.bin");
  testing_support::WriteFile(path, "abcd");
  FileStream r = FileStream::OpenRead(path);
  EXPECT_TRUE(r.CanRead());
  EXPECT_FALSE(r.CanWrite());
  std::string err = ErrorOf([&] { r.Write("x", 1); });
  EXPECT_NE(err.find("reading only"), std::string::npos) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_THROW(r.SetLength(0), std::runtime_error);
  EXPECT_EQ(testing_support::ReadFile(path), "abcd");

  FileStream w(path, FileMode::Open, FileAccess::Write);
  uint8_t b;
  EXPECT_NE(ErrorOf([&] { w.Read(&b, 1); }).find("writing only"), std::string::npos);
  EXPECT_THROW(FileStream(path, FileMode::Create, FileAccess::Read), std::runtime_error);
}

TEST_F(FileStreamTest, DirectoryAndMissingFolderFailClearly) {
  std::string err = ErrorOf([&] { FileStream f(dir.str(), FileMode::Open, FileAccess::Read); });
  EXPECT_NE(err.find(dir.str()), std::string::npos) << err;
  std::string missing = Path("no/such/dir/f.bin");
  err = ErrorOf([&] { FileStream f(missing, FileMode::Create); });
  EXPECT_NE(err.find(missing), std::string::npos) << err;
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
}

TEST_F(FileStreamTest, MovedStreamOwnsTheFile) {
  std::string path = Path("m.bin");
  FileStream a(path, FileMode::Create);
  a.Write("xyz", 3);
  FileStream b = std::move(a);
  EXPECT_TRUE(a.IsDisposed());
  EXPECT_EQ(b.Position(), 3);
  b.SetPosition(1);
  char c = 0;
  EXPECT_EQ(b.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'y');
}

// ---------------------------------------------------------------------------------------------
// MemoryStream

TEST(MemoryStreamTest, ReadOnlyStreamRefusesChanges) {
  MemoryStream s(std::vector<uint8_t>{1, 2, 3}, false);
  EXPECT_TRUE(s.CanRead());
  EXPECT_FALSE(s.CanWrite());
  uint8_t b = 9;
  EXPECT_NE(ErrorOf([&] { s.Write(&b, 1); }).find("read only"), std::string::npos);
  EXPECT_THROW(s.SetLength(1), std::runtime_error);
  EXPECT_EQ(s.bytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.ReadToEnd(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(MemoryStreamTest, OverwritesInPlace) {
  MemoryStream s(std::vector<uint8_t>{1, 2, 3, 4});
  s.SetPosition(1);
  uint8_t two[] = {8, 9};
  s.Write(two, 2);
  EXPECT_EQ(s.ToArray(), (std::vector<uint8_t>{1, 8, 9, 4}));
  EXPECT_EQ(s.Position(), 3);
}

}  // namespace
