// contentbuild gamecode / metadata: signs the unpacked game assembly and writes the
// supplementary metadata images.
//
//   contentbuild --settings build.json gamecode sign IN OUT      # Ed25519 signature trailer
//   contentbuild gamecode keygen PRIVATE_OUT PUBLIC_OUT          # Base64 key pair, one per file
//                                                                 # (private key mode 0600)
//   contentbuild metadata image NAME IN OUT                      # metadata image of library NAME
//
// Setting: "gameCodeSigningKey" (environment BOOTLAYER_GAME_CODE_SIGNING_KEY), Base64 of the
// 32-byte Ed25519 private key. The client checks with the matching public key, its setting
// "gameCodeVerifyKey"; when the build settings carry that key too, sign refuses a signing key
// that is not its private half. The key is never printed. sign refuses an IN that is not a
// complete shared library for this machine (the runtime's own check).
#include <stdexcept>
#include <string>

#include "CommandTable.h"
#include "FileIo.h"
#include "platform/engine/Base64.h"
#include "platform/engine/Settings.h"
#include "platform/runtime/HotRuntime.h"

namespace contentbuild {
namespace {

runtime::Bytes SigningKey() {
  auto text = engine::Settings::Get("gameCodeSigningKey");
  if (!text || text->empty()) throw std::runtime_error("setting 'gameCodeSigningKey' is not set");
  runtime::Bytes key;
  try {
    key = engine::Base64Decode(*text);
  } catch (const std::exception&) {
    throw std::runtime_error("setting 'gameCodeSigningKey' is not valid Base64");
  }
  if (key.size() != 32) throw std::runtime_error("setting 'gameCodeSigningKey' is not a 32-byte key");
  // A pair from two keygen runs (one cut short between its renames) signs code the client refuses.
  runtime::Bytes verifyKey = runtime::HotRuntime::VerifyKeySetting();
  if (!verifyKey.empty() && runtime::Ed25519PublicKeyOf(key) != verifyKey)
    throw std::runtime_error(
        "setting 'gameCodeSigningKey' is not the private half of setting 'gameCodeVerifyKey': the two keys are "
        "not one pair");
  return key;
}

int RunGameCode(Args& args) {
  const std::string verb = args.Next("sign|keygen");
  if (verb == "sign") {
    const std::string in = args.Next("IN");
    const std::string out = args.Next("OUT");
    args.ExpectEnd();
    auto library = ReadBinaryFile(in);
    if (library.empty()) throw std::runtime_error(in + ": the game assembly is empty");
    if (runtime::SplitSignedAssembly(library)) throw std::runtime_error(in + ": the game assembly is signed already");
    runtime::Bytes key = SigningKey();
    try {
      runtime::CheckSharedLibrary(library);
    } catch (const runtime::RuntimeError& e) {
      throw std::runtime_error(in + ": " + e.what());
    }
    WriteBinaryFileAtomic(out, runtime::SignAssembly(library, key));
    return 0;
  }
  if (verb == "keygen") {
    const std::string priv = args.Next("PRIVATE_OUT");
    const std::string pub = args.Next("PUBLIC_OUT");
    args.ExpectEnd();
    if (SameFile(priv, pub))
      throw UsageError("PRIVATE_OUT '" + priv + "' and PUBLIC_OUT '" + pub + "' are the same file");
    auto [privateKey, publicKey] = runtime::GenerateSigningKey();
    auto text = [](const runtime::Bytes& k) {
      std::string s = engine::Base64Encode(k) + "\n";
      return std::vector<uint8_t>(s.begin(), s.end());
    };
    // The pair appears together or not at all; the private key is readable by its owner only.
    // The public key is renamed into place first: a run killed between the two renames leaves
    // the old private key beside the new public key, a pair sign refuses when given both.
    OutputSet outputs;
    outputs.Write(pub, text(publicKey), 0644);
    outputs.Write(priv, text(privateKey), 0600);
    outputs.Commit();
    return 0;
  }
  throw UsageError("unknown gamecode command '" + verb + "'");
}

int RunMetadata(Args& args) {
  const std::string verb = args.Next("image");
  if (verb != "image") throw UsageError("unknown metadata command '" + verb + "'");
  const std::string name = args.Next("NAME");
  const std::string in = args.Next("IN");
  const std::string out = args.Next("OUT");
  args.ExpectEnd();
  if (name.empty()) throw UsageError("the library NAME is empty");
  WriteBinaryFileAtomic(out, runtime::MakeMetadataImage(name, ReadBinaryFile(in)));
  return 0;
}

const CommandRegistration kGameCode{{"gamecode", "gamecode sign IN OUT | gamecode keygen PRIVATE_OUT PUBLIC_OUT",
                                     "signs the unpacked game assembly (Ed25519)", RunGameCode}};
const CommandRegistration kMetadata{
    {"metadata", "metadata image NAME IN OUT", "writes a supplementary metadata image", RunMetadata}};

}  // namespace
}  // namespace contentbuild
