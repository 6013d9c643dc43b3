// The hot-update runtime: metadata images, signed assemblies loaded from memory, type lookup.
#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/engine/Base64.h"
#include "platform/engine/Settings.h"
#include "platform/runtime/HotRuntime.h"

using runtime::Bytes;
using runtime::HotRuntime;
using runtime::LoadImageErrorCode;

namespace {

Bytes ReadBinary(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
Bytes ReadAssembly() { return ReadBinary(TEST_ASSEMBLY_PATH); }

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The library's ELF header and program headers, read and written in place.
ElfW(Ehdr) HeaderOf(const Bytes& lib) {
  ElfW(Ehdr) h;
  std::memcpy(&h, lib.data(), sizeof h);
  return h;
}
void SetHeader(Bytes& lib, const ElfW(Ehdr) & h) { std::memcpy(lib.data(), &h, sizeof h); }
ElfW(Phdr) ProgramHeader(const Bytes& lib, size_t i) {
  ElfW(Phdr) ph;
  std::memcpy(&ph, lib.data() + HeaderOf(lib).e_phoff + i * sizeof ph, sizeof ph);
  return ph;
}
void SetProgramHeader(Bytes& lib, size_t i, const ElfW(Phdr) & ph) {
  std::memcpy(lib.data() + HeaderOf(lib).e_phoff + i * sizeof ph, &ph, sizeof ph);
}
// The end of the furthest segment the loader maps from the file.
size_t LoadedEnd(const Bytes& lib) {
  size_t end = 0;
  for (size_t i = 0; i < HeaderOf(lib).e_phnum; ++i) {
    auto ph = ProgramHeader(lib, i);
    if (ph.p_type == PT_LOAD) end = std::max<size_t>(end, ph.p_offset + ph.p_filesz);
  }
  return end;
}

class HotRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { HotRuntime::ResetForTests(); }
  void TearDown() override {
    HotRuntime::ResetForTests();
    engine::Settings::Clear();
  }
};

TEST_F(HotRuntimeTest, MetadataImagesAreCheckedAndRecorded) {
  Bytes good = runtime::MakeMetadataImage("mscorlib.dll", {1, 2, 3});
  EXPECT_EQ(HotRuntime::LoadMetadataForAOTAssembly(good, runtime::HomologousImageMode::SuperSet),
            LoadImageErrorCode::OK);
  EXPECT_EQ(HotRuntime::LoadMetadataForAOTAssembly(good, runtime::HomologousImageMode::SuperSet),
            LoadImageErrorCode::ASSEMBLY_ALREADY_LOADED);
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes version = runtime::MakeMetadataImage("x.dll", {});
  version[4] = 2;
  struct Case {
    Bytes image;
    LoadImageErrorCode code;
  } cases[] = {
      {{}, LoadImageErrorCode::BAD_IMAGE_FORMAT},         {{'M', 'Z', 0, 0}, LoadImageErrorCode::BAD_IMAGE_FORMAT},
      {truncated, LoadImageErrorCode::BAD_IMAGE_FORMAT},  {trailing, LoadImageErrorCode::BAD_IMAGE_FORMAT},
      {version, LoadImageErrorCode::UNSUPPORTED_VERSION},
  };
  for (auto& c : cases)
    EXPECT_EQ(HotRuntime::LoadMetadataForAOTAssembly(c.image, runtime::HomologousImageMode::SuperSet), c.code);
  EXPECT_EQ(HotRuntime::LoadedMetadataImages(), (std::vector<std::string>{"mscorlib.dll"}));
}

TEST_F(HotRuntimeTest, SignedAssemblyLoadsAndRunsItsEntry) {
  auto [priv, pub] = runtime::GenerateSigningKey();
  HotRuntime::SetVerifyKey(pub);
  auto assembly = HotRuntime::LoadAssembly(runtime::SignAssembly(ReadAssembly(), priv), {9, 9});
  const runtime::Type* app = assembly->GetType("HotFix.App");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(assembly->GetType("HotFix.Missing"), nullptr);
  EXPECT_EQ(app->GetMethod("Other"), nullptr);
  app->GetMethod("Main")->Invoke();
  EXPECT_EQ(engine::Settings::Get("testAssemblyMain"), "called");
  EXPECT_EQ(HotRuntime::FindType("HotFix.App"), app);
  EXPECT_EQ(assembly->symbols(), (Bytes{9, 9}));
  EXPECT_THROW(HotRuntime::FindType("Throws")->GetMethod("Main")->Invoke(), std::runtime_error);
}

TEST_F(HotRuntimeTest, MissingOrBadSignatureIsRefused) {
  auto [priv, pub] = runtime::GenerateSigningKey();
  auto [otherPriv, otherPub] = runtime::GenerateSigningKey();
  HotRuntime::SetVerifyKey(pub);
  Bytes lib = ReadAssembly();
  Bytes tampered = runtime::SignAssembly(lib, priv);
  tampered[100] ^= 1;
  struct Case {
    Bytes bytes;
    const char* message;
  } cases[] = {
      {lib, "carries no signature"},
      {runtime::SignAssembly(lib, otherPriv), "does not match"},
      {tampered, "does not match"},
  };
  for (auto& c : cases) {
    try {
      HotRuntime::LoadAssembly(c.bytes, {});
      ADD_FAILURE() << "loaded";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(HotRuntime::LoadedAssemblies().empty());
}

TEST_F(HotRuntimeTest, GarbageBytesFailCleanly) {
  EXPECT_THROW(HotRuntime::LoadAssembly(Bytes(1000, 0x41), {}), runtime::RuntimeError);
  EXPECT_THROW(HotRuntime::LoadAssembly({}, {}), runtime::RuntimeError);
}

// A library stays loaded after its assembly is dropped; a later load must still read its own
// bytes, never get the earlier library back (as a reused memory-file number would give).
TEST_F(HotRuntimeTest, ALoadAfterADroppedAssemblyReadsItsOwnBytes) {
  for (int round = 0; round < 3; ++round) {
    auto assembly = HotRuntime::LoadAssembly(ReadAssembly(), {});
    ASSERT_NE(assembly->GetType("HotFix.App"), nullptr);
    assembly.reset();
    HotRuntime::ResetForTests();
    EXPECT_THROW(HotRuntime::LoadAssembly(Bytes(1000, 0x41), {}), runtime::RuntimeError) << "round " << round;
    EXPECT_TRUE(HotRuntime::LoadedAssemblies().empty());
  }
  EXPECT_NE(HotRuntime::LoadAssembly(ReadAssembly(), {})->GetType("HotFix.App"), nullptr);
}

TEST_F(HotRuntimeTest, ACompleteLibraryPassesTheLibraryCheck) {
  EXPECT_NO_THROW(runtime::CheckSharedLibrary(ReadAssembly()));
  EXPECT_NO_THROW(runtime::CheckSharedLibrary(ReadBinary(TEST_ASSEMBLY_NO_ENTRY_PATH)));
}

// Signed bytes that are not a complete shared library for this machine never reach the dynamic
// loader (a segment past the end of the memory file faults inside it).
TEST_F(HotRuntimeTest, ASignedLibraryThatIsTruncatedOrForeignIsRefusedBeforeItIsLoaded) {
  auto [priv, pub] = runtime::GenerateSigningKey();
  HotRuntime::SetVerifyKey(pub);
  const Bytes lib = ReadAssembly();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* why;
  };
  const Case cases[] = {
      {"cut inside the last loaded segment", [](Bytes& b) { b.resize(LoadedEnd(b) - 1); }, "ends past the"},
      {"cut to half its loaded part", [](Bytes& b) { b.resize(LoadedEnd(b) / 2); }, "ends past the"},
      {"cut inside the program headers", [](Bytes& b) { b.resize(HeaderOf(b).e_phoff + sizeof(ElfW(Phdr)) / 2); },
       "program header table"},
      {"cut inside the ELF header", [](Bytes& b) { b.resize(20); }, "too few for an ELF header"},
      {"a text file", [](Bytes& b) { b = Bytes(300, 'x'); }, "no ELF signature"},
      {"another class", [](Bytes& b) { b[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; }, "ELF class"},
      {"another data encoding", [](Bytes& b) { b[EI_DATA] = b[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; },
       "data encoding"},
      {"another machine",
       [](Bytes& b) {
         auto h = HeaderOf(b);
         h.e_machine = h.e_machine == EM_RISCV ? EM_S390 : EM_RISCV;
         SetHeader(b, h);
       },
       "machine"},
      {"an executable, not a shared object",
       [](Bytes& b) {
         auto h = HeaderOf(b);
         h.e_type = ET_EXEC;
         SetHeader(b, h);
       },
       "not a shared object"},
      {"a program header table offset that wraps around",
       [](Bytes& b) {
         auto h = HeaderOf(b);
         h.e_phoff = ~decltype(h.e_phoff){0} - 8;
         SetHeader(b, h);
       },
       "program header table"},
      {"a segment offset that wraps around",
       [](Bytes& b) {
         for (size_t i = 0; i < HeaderOf(b).e_phnum; ++i) {
           auto ph = ProgramHeader(b, i);
           if (ph.p_type != PT_LOAD) continue;
           ph.p_offset = ~decltype(ph.p_offset){0} - 16;
           SetProgramHeader(b, i, ph);
           return;
         }
       },
       "ends past the"},
      {"a segment longer than the bytes",
       [](Bytes& b) {
         auto ph = ProgramHeader(b, HeaderOf(b).e_phnum - 1);
         ph.p_filesz = b.size() - ph.p_offset + 1;
         SetProgramHeader(b, HeaderOf(b).e_phnum - 1, ph);
       },
       "ends past the"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Bytes damaged = lib;
    tc.damage(damaged);
    size_t descriptors = OpenDescriptors();
    try {
      HotRuntime::LoadAssembly(runtime::SignAssembly(damaged, priv), {});
      ADD_FAILURE() << "loaded";
    } catch (const runtime::RuntimeError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("game assembly refused: not a complete shared library for this machine: "), std::string::npos)
          << what;
      EXPECT_NE(what.find(tc.why), std::string::npos) << what;
    }
    EXPECT_THROW(runtime::CheckSharedLibrary(damaged), runtime::RuntimeError);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  EXPECT_TRUE(HotRuntime::LoadedAssemblies().empty());
  // The runtime goes on: the whole library still loads.
  EXPECT_NE(HotRuntime::LoadAssembly(runtime::SignAssembly(lib, priv), {})->GetType("HotFix.App"), nullptr);
}

// A library that loads but has no registration function is refused and unloaded: no memory
// file stays open behind it, and a later memory file that reuses its number loads its own bytes.
TEST_F(HotRuntimeTest, RefusedLoadsLeaveNoDescriptorOpen) {
  const Bytes noEntry = ReadBinary(TEST_ASSEMBLY_NO_ENTRY_PATH);
  size_t descriptors = OpenDescriptors();
  for (int i = 0; i < 50; ++i) {
    try {
      HotRuntime::LoadAssembly(noEntry, {});
      ADD_FAILURE() << "loaded";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("has no bootlayer_register_assembly function"), std::string::npos)
          << e.what();
    }
    EXPECT_THROW(HotRuntime::LoadAssembly(Bytes(1000, 0x41), {}), runtime::RuntimeError);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_TRUE(HotRuntime::LoadedAssemblies().empty());
  EXPECT_NE(HotRuntime::LoadAssembly(ReadAssembly(), {})->GetType("HotFix.App"), nullptr);
}

TEST_F(HotRuntimeTest, VerifyKeyFromSettings) {
  auto [priv, pub] = runtime::GenerateSigningKey();
  engine::Settings::SetValue("gameCodeVerifyKey", engine::Base64Encode(pub));
  HotRuntime::ConfigureFromSettings();
  EXPECT_THROW(HotRuntime::LoadAssembly(ReadAssembly(), {}), runtime::RuntimeError);
  engine::Settings::SetValue("gameCodeVerifyKey", engine::Base64Encode(Bytes(16, 1)));
  EXPECT_THROW(HotRuntime::ConfigureFromSettings(), runtime::RuntimeError);
  engine::Settings::SetValue("gameCodeVerifyKey", "not base64!");
  EXPECT_THROW(HotRuntime::ConfigureFromSettings(), runtime::RuntimeError);
}

TEST(Base64Test, RoundTripsAndRejects) {
  for (size_t n = 0; n < 10; ++n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i * 37 + 200));
    EXPECT_EQ(engine::Base64Decode(engine::Base64Encode(b)), b);
  }
  EXPECT_EQ(engine::Base64Encode({'f', 'o', 'o', 'b'}), "Zm9vYg==");
  for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zg==Zg=="})
    EXPECT_THROW(engine::Base64Decode(bad), std::invalid_argument);
}

}  // namespace
