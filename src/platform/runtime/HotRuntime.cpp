// Hot-update runtime: metadata image records, signed assemblies loaded from memory.
#include "platform/runtime/HotRuntime.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/engine/Base64.h"
#include "platform/engine/Settings.h"

namespace runtime {

namespace {

constexpr char kSigMagic[8] = {'B', 'L', 'S', 'I', 'G', '1', 0, 0};
constexpr size_t kSigSize = 64;

// A library that dlopen has loaded: it stays mapped for the rest of the process (code from it may
// still be referenced), so its memory file stays open too. Were the descriptor closed, the next
// memory file could get the same number, and dlopen of the same /proc/self/fd path would hand back
// the library already loaded under it instead of loading the new bytes.
struct LoadedLibrary {
  void* handle;
  int fd;
};

struct State {
  std::mutex mutex;
  std::vector<std::string> images;
  std::vector<std::shared_ptr<Assembly>> assemblies;
  std::vector<LoadedLibrary> libraries;  // never cleared: the libraries are never unloaded
  Bytes verifyKey;
};
State& S() {
  static State s;
  return s;
}

uint32_t ReadU32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
void WriteU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

using RegisterFn = void (*)(AssemblyBuilder&);

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#else
#error "no ELF machine number for this processor"
#endif
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kDataEncoding = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// Whether [offset, offset + length) lies inside `size` bytes, without overflowing.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Unloads a library refused before its registration ran; false when the dynamic loader keeps it
// anyway. A kept library keeps its memory file open too, so that no later memory file reuses the
// path it is loaded under.
bool UnloadRefused(void* handle, const std::string& path) {
  dlclose(handle);
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
  if (!still) return true;
  dlclose(still);
  return false;
}

}  // namespace

const char* NameOf(LoadImageErrorCode c) {
  switch (c) {
    case LoadImageErrorCode::OK: return "OK";
    case LoadImageErrorCode::BAD_IMAGE_FORMAT: return "BAD_IMAGE_FORMAT";
    case LoadImageErrorCode::UNSUPPORTED_VERSION: return "UNSUPPORTED_VERSION";
    case LoadImageErrorCode::ASSEMBLY_ALREADY_LOADED: return "ASSEMBLY_ALREADY_LOADED";
    case LoadImageErrorCode::INVALID_MODE: return "INVALID_MODE";
  }
  return "UNKNOWN";
}

Type& Type::AddStaticMethod(const std::string& name, std::function<void()> fn) {
  methods_[name] = std::make_unique<MethodInfo>(name, std::move(fn));
  return *this;
}

const MethodInfo* Type::GetMethod(const std::string& name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : it->second.get();
}

Type& AssemblyBuilder::AddType(const std::string& fullName) {
  auto& slot = types_[fullName];
  if (!slot) slot = std::make_unique<Type>(fullName);
  return *slot;
}

Assembly::~Assembly() = default;

const Type* Assembly::GetType(const std::string& fullName) const {
  auto it = types_.find(fullName);
  return it == types_.end() ? nullptr : it->second.get();
}

Bytes MakeMetadataImage(const std::string& assemblyName, const Bytes& payload) {
  Bytes out = {'B', 'L', 'M', 'D'};
  WriteU32(out, 1);
  WriteU32(out, static_cast<uint32_t>(assemblyName.size()));
  out.insert(out.end(), assemblyName.begin(), assemblyName.end());
  WriteU32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

LoadImageErrorCode HotRuntime::LoadMetadataForAOTAssembly(const Bytes& image, HomologousImageMode mode) {
  if (mode != HomologousImageMode::SuperSet && mode != HomologousImageMode::Consistent)
    return LoadImageErrorCode::INVALID_MODE;
  if (image.size() < 16 || std::memcmp(image.data(), "BLMD", 4) != 0) return LoadImageErrorCode::BAD_IMAGE_FORMAT;
  if (ReadU32(image, 4) != 1) return LoadImageErrorCode::UNSUPPORTED_VERSION;
  uint64_t nameLen = ReadU32(image, 8);
  if (12 + nameLen + 4 > image.size()) return LoadImageErrorCode::BAD_IMAGE_FORMAT;
  std::string name(image.begin() + 12, image.begin() + 12 + static_cast<long>(nameLen));
  uint64_t payloadLen = ReadU32(image, 12 + nameLen);
  if (16 + nameLen + payloadLen != image.size() || name.empty()) return LoadImageErrorCode::BAD_IMAGE_FORMAT;
  auto& s = S();
  std::lock_guard lock(s.mutex);
  for (auto& n : s.images)
    if (n == name) return LoadImageErrorCode::ASSEMBLY_ALREADY_LOADED;
  s.images.push_back(name);
  return LoadImageErrorCode::OK;
}

std::vector<std::string> HotRuntime::LoadedMetadataImages() {
  std::lock_guard lock(S().mutex);
  return S().images;
}

void CheckSharedLibrary(const uint8_t* data, size_t size) {
  auto refuse = [](const std::string& why) {
    throw RuntimeError("not a complete shared library for this machine: " + why);
  };
  if (size < SELFMAG || std::memcmp(data, ELFMAG, SELFMAG) != 0) refuse("no ELF signature");
  ElfW(Ehdr) h;
  if (size < sizeof h) refuse(fmt::format("{} bytes are too few for an ELF header", size));
  std::memcpy(&h, data, sizeof h);
  if (h.e_ident[EI_CLASS] != kClass) refuse(fmt::format("ELF class {} (expected {})", h.e_ident[EI_CLASS], kClass));
  if (h.e_ident[EI_DATA] != kDataEncoding)
    refuse(fmt::format("ELF data encoding {} (expected {})", h.e_ident[EI_DATA], kDataEncoding));
  if (h.e_ident[EI_VERSION] != EV_CURRENT || h.e_version != EV_CURRENT) refuse("unknown ELF version");
  if (h.e_machine != kMachine) refuse(fmt::format("machine {} (expected {})", h.e_machine, kMachine));
  if (h.e_type != ET_DYN) refuse(fmt::format("ELF type {} is not a shared object", h.e_type));
  if (h.e_phentsize != sizeof(ElfW(Phdr))) refuse(fmt::format("program header size {}", h.e_phentsize));
  if (h.e_phnum == 0 || h.e_phnum == PN_XNUM) refuse(fmt::format("{} program headers", h.e_phnum));
  uint64_t table = uint64_t{h.e_phnum} * sizeof(ElfW(Phdr));
  if (!Inside(h.e_phoff, table, size))
    refuse(fmt::format("the program header table ({} bytes at {}) ends past the {} bytes", table, h.e_phoff, size));
  for (size_t i = 0; i < h.e_phnum; ++i) {
    ElfW(Phdr) ph;
    std::memcpy(&ph, data + h.e_phoff + i * sizeof ph, sizeof ph);
    if (!Inside(ph.p_offset, ph.p_filesz, size))
      refuse(
          fmt::format("program header {} ({} bytes at {}) ends past the {} bytes", i, ph.p_filesz, ph.p_offset, size));
  }
}

void CheckSharedLibrary(const Bytes& library) { CheckSharedLibrary(library.data(), library.size()); }

std::shared_ptr<Assembly> HotRuntime::LoadAssembly(const Bytes& assembly, const Bytes& symbols) {
  Bytes key;
  {
    std::lock_guard lock(S().mutex);
    key = S().verifyKey;
  }
  const Bytes* library = &assembly;
  Bytes unsignedBytes;
  if (!key.empty()) {
    auto split = SplitSignedAssembly(assembly);
    if (!split) throw RuntimeError("game assembly refused: it carries no signature");
    if (!VerifyEd25519(split->first, split->second, key))
      throw RuntimeError("game assembly refused: its signature does not match the verify key");
    unsignedBytes = std::move(split->first);
    library = &unsignedBytes;
  }
  if (library->empty()) throw RuntimeError("game assembly is empty");
  // The dynamic loader maps segments straight from the memory file: one that ends past the bytes
  // would fault (SIGBUS) on first touch, so a short or foreign library never reaches it.
  try {
    CheckSharedLibrary(*library);
  } catch (const RuntimeError& e) {
    throw RuntimeError(fmt::format("game assembly refused: {}", e.what()));
  }

  auto result = std::shared_ptr<Assembly>(new Assembly());
  int fd = memfd_create("game-assembly", MFD_CLOEXEC);
  if (fd < 0) throw RuntimeError(fmt::format("cannot create memory file: {}", std::strerror(errno)));
  // Until dlopen has loaded from it, the memory file belongs to this call alone.
  struct FdGuard {
    int fd;
    ~FdGuard() {
      if (fd >= 0) close(fd);
    }
  } guard{fd};
  size_t off = 0;
  while (off < library->size()) {
    ssize_t n = write(fd, library->data() + off, library->size() - off);
    if (n <= 0) throw RuntimeError(fmt::format("cannot write memory file: {}", std::strerror(errno)));
    off += static_cast<size_t>(n);
  }
  std::string path = fmt::format("/proc/self/fd/{}", fd);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    throw RuntimeError(fmt::format("cannot load game assembly: {}", err ? err : "unknown error"));
  }
  {
    std::lock_guard lock(S().mutex);
    for (const auto& l : S().libraries)
      if (l.handle == handle) {
        // dlopen found a library it had loaded before; the new bytes were never read.
        dlclose(handle);
        throw RuntimeError("cannot load game assembly: the runtime returned an earlier library");
      }
  }
  auto keep = [&] {
    std::lock_guard lock(S().mutex);
    S().libraries.push_back({handle, fd});
    guard.fd = -1;
  };
  auto reg = reinterpret_cast<RegisterFn>(dlsym(handle, "bootlayer_register_assembly"));
  if (!reg) {
    if (!UnloadRefused(handle, path)) keep();
    throw RuntimeError("game assembly has no bootlayer_register_assembly function");
  }
  // Registration runs the library's code: from here on it stays loaded, even when that code throws
  // (the exception itself may live in the library).
  keep();
  AssemblyBuilder builder(result->types_);
  reg(builder);
  result->handle_ = handle;
  result->symbols_ = symbols;
  result->name_ = fmt::format("assembly#{}", fd);
  std::lock_guard lock(S().mutex);
  S().assemblies.push_back(result);
  return result;
}

std::vector<std::shared_ptr<Assembly>> HotRuntime::LoadedAssemblies() {
  std::lock_guard lock(S().mutex);
  return S().assemblies;
}

const Type* HotRuntime::FindType(const std::string& fullName) {
  for (auto& a : LoadedAssemblies())
    if (const Type* t = a->GetType(fullName)) return t;
  return nullptr;
}

void HotRuntime::SetVerifyKey(Bytes publicKey) {
  if (!publicKey.empty() && publicKey.size() != 32)
    throw RuntimeError(fmt::format("game code verify key must be 32 bytes, got {}", publicKey.size()));
  std::lock_guard lock(S().mutex);
  S().verifyKey = std::move(publicKey);
}

bool HotRuntime::HasVerifyKey() {
  std::lock_guard lock(S().mutex);
  return !S().verifyKey.empty();
}

void HotRuntime::ConfigureFromSettings() { SetVerifyKey(VerifyKeySetting()); }

Bytes HotRuntime::VerifyKeySetting() {
  auto text = engine::Settings::Get("gameCodeVerifyKey");
  if (!text || text->empty()) return {};
  Bytes key;
  try {
    key = engine::Base64Decode(*text);
  } catch (const std::exception&) {
    throw RuntimeError(
        "setting 'gameCodeVerifyKey' is not valid Base64 (an Ed25519 public key of 32 bytes, 44 characters)");
  }
  if (key.size() != 32)
    throw RuntimeError(
        fmt::format("setting 'gameCodeVerifyKey' decodes to {} bytes; the Ed25519 public key must be 32 bytes (44 "
                    "Base64 characters)",
                    key.size()));
  return key;
}

void HotRuntime::ResetForTests() {
  std::lock_guard lock(S().mutex);
  S().images.clear();
  S().assemblies.clear();
  S().verifyKey.clear();
}

// ---------------------------------------------------------------------------------------------
// Signatures

Bytes SignAssembly(const Bytes& library, const Bytes& privateKey32) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey32.data(), privateKey32.size());
  if (!pkey) throw RuntimeError("invalid Ed25519 private key");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes sig(kSigSize);
  size_t len = sig.size();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestSign(ctx, sig.data(), &len, library.data(), library.size()) == 1 && len == kSigSize;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) throw RuntimeError("Ed25519 signing failed");
  Bytes out = library;
  out.insert(out.end(), sig.begin(), sig.end());
  out.insert(out.end(), kSigMagic, kSigMagic + sizeof kSigMagic);
  return out;
}

std::optional<std::pair<Bytes, Bytes>> SplitSignedAssembly(const Bytes& b) {
  if (b.size() < kSigSize + sizeof kSigMagic) return std::nullopt;
  if (std::memcmp(b.data() + b.size() - sizeof kSigMagic, kSigMagic, sizeof kSigMagic) != 0) return std::nullopt;
  size_t libLen = b.size() - sizeof kSigMagic - kSigSize;
  return std::make_pair(Bytes(b.begin(), b.begin() + static_cast<long>(libLen)),
                        Bytes(b.begin() + static_cast<long>(libLen), b.end() - sizeof kSigMagic));
}

std::pair<Bytes, Bytes> GenerateSigningKey() {
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &pkey) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw RuntimeError("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
  Bytes priv(32), pub(32);
  size_t pl = 32, ul = 32;
  EVP_PKEY_get_raw_private_key(pkey, priv.data(), &pl);
  EVP_PKEY_get_raw_public_key(pkey, pub.data(), &ul);
  EVP_PKEY_free(pkey);
  return {priv, pub};
}

Bytes Ed25519PublicKeyOf(const Bytes& privateKey32) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey32.data(), privateKey32.size());
  if (!pkey) throw RuntimeError("invalid Ed25519 private key");
  Bytes pub(32);
  size_t len = pub.size();
  bool ok = EVP_PKEY_get_raw_public_key(pkey, pub.data(), &len) == 1 && len == pub.size();
  EVP_PKEY_free(pkey);
  if (!ok) throw RuntimeError("invalid Ed25519 private key");
  return pub;
}

bool VerifyEd25519(const Bytes& message, const Bytes& signature, const Bytes& publicKey) {
  if (signature.size() != kSigSize || publicKey.size() != 32) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace runtime
