// The hot-update runtime: supplementary metadata images, game assemblies loaded from bytes, and
// by-name lookup of types and public static methods.
//
// A game assembly is a shared library. It registers its types through one exported function:
//   extern "C" void bootlayer_register_assembly(runtime::AssemblyBuilder& builder) {
//     builder.AddType("HotFix.App").AddStaticMethod("Main", [] { ... });
//   }
// Assembly bytes carry a signature trailer (see SignAssembly); when a verify key is set, an
// assembly whose signature is missing or does not verify is refused before it is loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

using Bytes = std::vector<uint8_t>;

// Status of a metadata image load.
enum class LoadImageErrorCode : int32_t {
  OK = 0,
  BAD_IMAGE_FORMAT = 1,
  UNSUPPORTED_VERSION = 2,
  ASSEMBLY_ALREADY_LOADED = 3,
  INVALID_MODE = 4,
};
const char* NameOf(LoadImageErrorCode c);

// How a metadata image may relate to the compiled assembly it supplements.
enum class HomologousImageMode : int32_t { Consistent = 0, SuperSet = 1 };

class RuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MethodInfo {
 public:
  MethodInfo(std::string name, std::function<void()> fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  const std::string& name() const { return name_; }
  // Invokes the static method (no target, no arguments). Errors it raises propagate.
  void Invoke() const { fn_(); }

 private:
  std::string name_;
  std::function<void()> fn_;
};

class Type {
 public:
  explicit Type(std::string fullName) : fullName_(std::move(fullName)) {}
  const std::string& fullName() const { return fullName_; }
  Type& AddStaticMethod(const std::string& name, std::function<void()> fn);
  // The public static method of that name; null when there is none.
  const MethodInfo* GetMethod(const std::string& name) const;

 private:
  std::string fullName_;
  std::map<std::string, std::unique_ptr<MethodInfo>> methods_;
};

class AssemblyBuilder {
 public:
  explicit AssemblyBuilder(std::map<std::string, std::unique_ptr<Type>>& types) : types_(types) {}
  Type& AddType(const std::string& fullName);

 private:
  std::map<std::string, std::unique_ptr<Type>>& types_;
};

class Assembly {
 public:
  ~Assembly();
  const std::string& name() const { return name_; }
  // The type of that full name; null when there is none.
  const Type* GetType(const std::string& fullName) const;
  const Bytes& symbols() const { return symbols_; }

 private:
  friend class HotRuntime;
  Assembly() = default;
  std::string name_;
  void* handle_ = nullptr;
  Bytes symbols_;
  std::map<std::string, std::unique_ptr<Type>> types_;
};

class HotRuntime {
 public:
  // Checks and records a metadata image; the status tells why one was refused.
  static LoadImageErrorCode LoadMetadataForAOTAssembly(const Bytes& image, HomologousImageMode mode);
  static std::vector<std::string> LoadedMetadataImages();

  // Loads a game assembly from its (signed) bytes and its symbol-file bytes. Throws RuntimeError
  // on a missing or bad signature (when a verify key is set), an unloadable library or a library
  // without the registration function.
  static std::shared_ptr<Assembly> LoadAssembly(const Bytes& assembly, const Bytes& symbols);
  static std::vector<std::shared_ptr<Assembly>> LoadedAssemblies();

  // Finds a type by full name in every loaded assembly (the first loaded first).
  static const Type* FindType(const std::string& fullName);

  // The Ed25519 public key (32 raw bytes) that assemblies must be signed with; empty: no check.
  static void SetVerifyKey(Bytes publicKey);
  // Whether a verify key is set (assemblies are checked).
  static bool HasVerifyKey();
  // Reads the verify key from the setting "gameCodeVerifyKey" (Base64); throws when it is set
  // but not a 32-byte key.
  static void ConfigureFromSettings();
  // The key of the setting "gameCodeVerifyKey" (empty when unset) with the checks above; sets nothing.
  static Bytes VerifyKeySetting();

  // Forgets loaded images and assemblies (tests). The libraries themselves stay loaded.
  static void ResetForTests();
};

// Metadata image format: "BLMD", version 1 (uint32 LE), name length (uint32 LE), name, then
// payload length (uint32 LE) and payload, followed by nothing.
Bytes MakeMetadataImage(const std::string& assemblyName, const Bytes& payload);

// Signature trailer: the library bytes, then the 64-byte Ed25519 signature over them, then the
// 8 bytes "BLSIG1\0\0". Loaders ignore bytes past the library's last section.
Bytes SignAssembly(const Bytes& library, const Bytes& privateKey32);
// Checks that bytes are a complete shared library for this machine (ELF header, class, data
// encoding, machine, type ET_DYN, and every program header's file range inside the bytes) before
// they reach the dynamic loader; throws RuntimeError saying what is wrong.
void CheckSharedLibrary(const uint8_t* data, size_t size);
void CheckSharedLibrary(const Bytes& library);
// Splits signed bytes; nullopt when there is no trailer.
std::optional<std::pair<Bytes, Bytes>> SplitSignedAssembly(const Bytes& signedBytes);
// Makes an Ed25519 key pair: (private 32 bytes, public 32 bytes).
std::pair<Bytes, Bytes> GenerateSigningKey();
// The public half (32 bytes) of an Ed25519 private key of 32 bytes.
Bytes Ed25519PublicKeyOf(const Bytes& privateKey32);
bool VerifyEd25519(const Bytes& message, const Bytes& signature, const Bytes& publicKey);

}  // namespace runtime
