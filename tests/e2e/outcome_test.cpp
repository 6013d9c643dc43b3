// How a run of the boot application ends, as its user sees it: the exit status and the line that
// says why. Real application, real local endpoint, sample content (and variants of it built with
// tools/contentbuild).
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/TempDir.h"
#include "e2e_support.h"
#include "platform/engine/Base64.h"

namespace {

namespace fs = std::filesystem;
using boot::ExitStatus;
using e2e::BootArgs;
using e2e::BootRun;
using e2e::kContent;
using e2e::Status;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr const char* kFailed = "boot: the start failed: ";

// Lines of a run's output that contain text.
size_t LinesWith(const std::string& out, const std::string& text) {
  size_t n = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
  return n;
}

// Flips the lowest bit of the byte in the middle of a file.
void FlipMiddleBit(const fs::path& file) {
  std::string bytes = ReadFile(file);
  ASSERT_FALSE(bytes.empty()) << file;
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  WriteFile(file, bytes);
}

std::string Base64Of(size_t bytes, uint8_t first) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(first + i);
  return engine::Base64Encode(data);
}

class OutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kContent / "v1" / "remote")) << "sample content not built";
    e2e::Publish(work.path(), 1);
    endpoint.Start(work / "served");
    settings = endpoint.ClientSettings();
  }
  void TearDown() override { endpoint.Stop(); }

  BootRun Start(const std::string& name, BootArgs args = {}) { return e2e::RunBoot(work.path(), settings, name, args); }

  // A first start that runs the game of version 1, so that the next start is not a first open.
  void FirstStart(BootArgs args = {}) {
    BootRun r = Start("first", args);
    ASSERT_EQ(r.status, Status(ExitStatus::GameQuit)) << r.out << r.log;
    ASSERT_TRUE(r.Logged("[Game] HotFix.App.Main: game content version 1")) << r.log;
  }

  testing_support::TempDir work{"bootlayer-outcome"};
  e2e::LocalEndpoint endpoint;
  nlohmann::json settings;
};

// A key of the right form that is not the one the content was made with: the payload key (the
// game payload does not decrypt) or the game-code verify key (its signature is refused).
struct WrongKeyCase {
  const char* name;
  const char* setting;
  std::string value;  // valid Base64 of the right length
  const char* cause;  // what the failure line says after "the loader stopped: "
};
void PrintTo(const WrongKeyCase& c, std::ostream* os) { *os << c.name; }

class WrongKeyTest : public OutcomeTest, public ::testing::WithParamInterface<WrongKeyCase> {};

TEST_P(WrongKeyTest, EndsTheStartByItself) {
  settings[GetParam().setting] = GetParam().value;
  // No time limit of its own: the application ends because the start failed, or not at all.
  BootRun r = Start("wrong-key", {.maxSeconds = -1, .deadline = 120});
  EXPECT_EQ(r.status, Status(ExitStatus::StartFailed)) << r.out;
  EXPECT_FALSE(r.timedOut) << r.out;
  EXPECT_FALSE(r.Logged("HotFix.App.Main")) << r.log;
  EXPECT_FALSE(r.Logged("dll加载成功"));
  EXPECT_EQ(LinesWith(r.out, kFailed), 1u) << r.out;
  EXPECT_TRUE(r.Printed(std::string(kFailed) + "the loader stopped: " + GetParam().cause + "\n")) << r.out;
  EXPECT_TRUE(r.Printed("(the start failed)")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Keys, WrongKeyTest,
                         ::testing::Values(WrongKeyCase{"PayloadKey", "payloadKey", Base64Of(32, 7),
                                                        "payload padding is invalid (wrong key or damaged payload)"},
                                           // The public half of a freshly made Ed25519 key, not the content's signer.
                                           WrongKeyCase{
                                               "GameCodeVerifyKey", "gameCodeVerifyKey",
                                               "6tGIBaFiTYlp64A3zqLTGpqTJeP1JPVQdcvoszNGFWA=",
                                               "game assembly refused: its signature does not match the verify key"}),
                         [](const auto& param) { return std::string(param.param.name); });

// A bit flipped in the game of content version 2 as the endpoint serves it, either inside the
// payload of a well-formed bundle or in the bundle file itself: the start ends, naming the cause.
struct FlipCase {
  const char* name;
  bool inPayload;     // the payload inside the bundle (else the served bundle file)
  const char* cause;  // what the failure line says after "the loader stopped: "
};
void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class FlippedGameTest : public OutcomeTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(FlippedGameTest, EndsTheStartNamingTheCause) {
  const FlipCase& c = GetParam();
  FirstStart();
  if (c.inPayload) {
    fs::path variant = e2e::BuildContentVariant(work.path(), 2, "flipped", [](const fs::path& src) {
      FlipMiddleBit(src / "bundles" / "game2" / "GameDataFile");
    });
    ASSERT_FALSE(variant.empty()) << ReadFile(work / "flipped-build.log");
    e2e::PublishFolder(work.path(), variant / "remote");
  } else {
    e2e::Publish(work.path(), 2);
    FlipMiddleBit(work / "served" / "Android" / "game2.bundle");
  }
  BootRun r = Start("flipped", {.maxSeconds = -1, .deadline = 120});  // ends by the failure alone
  EXPECT_EQ(r.status, Status(ExitStatus::StartFailed)) << r.out;
  EXPECT_FALSE(r.timedOut) << r.out;
  EXPECT_TRUE(r.Logged("[AAS] 检测到catalog更新")) << r.log;
  EXPECT_FALSE(r.Logged("HotFix.App.Main")) << r.log;
  EXPECT_EQ(LinesWith(r.out, kFailed), 1u) << r.out;
  EXPECT_TRUE(r.Printed(std::string(kFailed) + "the loader stopped: " + c.cause)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Flips, FlippedGameTest,
                         ::testing::Values(FlipCase{"InThePayload", true, "payload"},
                                           FlipCase{"InTheBundleFile", false,
                                                    "content item 'GameDataFile' could not be loaded"}),
                         [](const auto& param) { return std::string(param.param.name); });

// How a start that reaches the game, or does not get that far, ends.
struct EndCase {
  const char* name;
  const char* extra;  // more arguments
  ExitStatus status;
  const char* stopped;  // the reason on the last line
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class RunEndTest : public OutcomeTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEndTest, HasItsOwnStatus) {
  const EndCase& c = GetParam();
  BootRun r = Start("run", {.extra = c.extra});
  EXPECT_EQ(r.status, Status(c.status)) << r.out;
  EXPECT_TRUE(r.Printed(std::string(c.stopped) + ")\n")) << r.out;
  EXPECT_EQ(LinesWith(r.out, kFailed), 0u) << r.out;
  EXPECT_FALSE(r.Printed("the update prompt holds the start")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEndTest,
    ::testing::Values(EndCase{"NormalStartEndsWhenTheGameQuits", "", ExitStatus::GameQuit, "(the game quit"},
                      // Three frames are over before the sign-in even starts.
                      EndCase{"FrameLimitBeforeTheGame", "--frames 3", ExitStatus::RunLimit, "(run limit reached"},
                      // Numbers with a plus sign, a fraction or an exponent where the option takes one.
                      EndCase{"NumbersInEveryFormTheOptionsTake", "--frames +3 --fps +60 --press-update 2.5e1",
                              ExitStatus::RunLimit, "(run limit reached"}),
    [](const auto& param) { return std::string(param.param.name); });

// An update prompt holds the start: reported on standard output without any press, and the run
// ends at its limit with the held status.
struct PromptCase {
  const char* word;  // the update word for this version
  const char* kind;  // as the report names it
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.word; }

class PromptHoldsTest : public OutcomeTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptHoldsTest, IsReportedAndEndsWithTheHeldStatus) {
  FirstStart();
  endpoint.MarkVersion(GetParam().word);
  BootRun r = Start("held", {.maxSeconds = 4});
  EXPECT_EQ(r.status, Status(ExitStatus::PromptHolds)) << r.out;
  EXPECT_EQ(LinesWith(r.out, "boot: the update prompt holds the start (" + std::string(GetParam().kind) + " update)\n"),
            1u)
      << r.out;
  EXPECT_EQ(LinesWith(r.out, "the update prompt holds the start"), 2u) << r.out;  // the report and the last line
  EXPECT_FALSE(r.Logged("HotFix.App.Main")) << r.log;
  EXPECT_FALSE(r.Printed("boot: opened ")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PromptHoldsTest,
                         ::testing::Values(PromptCase{"force", "forced"}, PromptCase{"skip", "optional"}),
                         [](const auto& param) { return std::string(param.param.word); });

// The update prompt's template is not built in (the content variant whose "ui" bundle is remote
// only): the forced update prompt is loaded from the endpoint, shown and reported.
TEST_F(OutcomeTest, ForcedUpdateWithARemoteOnlyPromptTemplateIsReported) {
  fs::path variant = e2e::BuildContentVariant(work.path(), 1, "remote-ui", [](const fs::path& src) {
    auto content = nlohmann::json::parse(ReadFile(src / "content.json"));
    content["builtin"] = {"aot", "game", "base"};
    WriteFile(src / "content.json", content.dump());
  });
  ASSERT_FALSE(variant.empty()) << ReadFile(work / "remote-ui-build.log");
  ASSERT_FALSE(fs::exists(variant / "package" / "aa" / "BuiltinBundles" / "ui"));
  ASSERT_TRUE(fs::exists(variant / "remote" / "Android" / "ui.bundle"));
  e2e::PublishFolder(work.path(), variant / "remote");
  FirstStart({.package = variant / "package"});

  endpoint.MarkVersion("force");
  BootRun r = Start("held", {.maxSeconds = 6, .package = variant / "package", .deadline = 40});
  EXPECT_FALSE(r.timedOut) << "the start hung; last log lines:\n"
                           << r.log.substr(r.log.size() - std::min<size_t>(r.log.size(), 2000));
  EXPECT_EQ(r.status, Status(ExitStatus::PromptHolds)) << r.out;
  EXPECT_TRUE(r.Printed("boot: the update prompt holds the start (forced update)\n")) << r.out;
  EXPECT_FALSE(r.Logged("HotFix.App.Main")) << r.log;
  EXPECT_GE(endpoint.faults->RequestCount("/Zentra21/Android/ui.bundle"), 1u);
}

// The update prompt's template can be loaded from nowhere (its "ui" bundle is remote only and the
// endpoint answers 404 for it): the forced update still holds the start, and the run says on
// standard error and in the log that the prompt could not be shown, and why.
TEST_F(OutcomeTest, ForcedUpdateWhosePromptCannotBeShownSaysSo) {
  fs::path variant = e2e::BuildContentVariant(work.path(), 1, "remote-ui", [](const fs::path& src) {
    auto content = nlohmann::json::parse(ReadFile(src / "content.json"));
    content["builtin"] = {"aot", "game", "base"};
    WriteFile(src / "content.json", content.dump());
  });
  ASSERT_FALSE(variant.empty()) << ReadFile(work / "remote-ui-build.log");
  e2e::PublishFolder(work.path(), variant / "remote");
  FirstStart({.package = variant / "package"});

  endpoint.faults->Set("/Zentra21/Android/ui.bundle", {.status = 404});
  endpoint.MarkVersion("force");
  BootRun r = Start("held", {.maxSeconds = 6, .package = variant / "package", .deadline = 40});
  EXPECT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.status, Status(ExitStatus::PromptHolds)) << r.out << r.log;
  EXPECT_GE(endpoint.faults->RequestCount("/Zentra21/Android/ui.bundle"), 1u);
  EXPECT_FALSE(r.Logged("HotFix.App.Main")) << r.log;
  EXPECT_FALSE(r.Printed("boot: the update prompt holds the start (")) << r.out;
  const std::string line =
      "boot: the update prompt could not be shown (forced update): its template "
      "'Assets/Bundles/UI/1FuncApp/1_16_LoginUpdate/Prefab/UI_EM_Update.prefab' could not be loaded: ";
  EXPECT_EQ(LinesWith(r.out, line), 1u) << r.out;  // --quiet: the report itself, not the log
  EXPECT_EQ(LinesWith(r.log, line), 1u) << r.log;
  // The cause, on the same line: the endpoint's answer for the bundle.
  const size_t at = r.out.find(line);
  ASSERT_NE(at, std::string::npos);
  const std::string reported = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE(reported.find("404"), std::string::npos) << reported;
  EXPECT_NE(reported.find("ui.bundle"), std::string::npos) << reported;
  EXPECT_TRUE(reported.ends_with("; the forced update holds the start")) << reported;
  EXPECT_TRUE(r.Printed("(run limit reached; the forced update holds the start, its prompt could not be shown)\n"))
      << r.out;
}

// Settings and folders the start cannot do without are refused before the start: one line on
// standard error naming what is wrong, the refused status, at once, and no engine run.
struct RefusalCase {
  const char* name;
  std::function<void(nlohmann::json& settings, BootArgs& args, const fs::path& work)> change;
  const char* line;            // the one line, up to its end or its explanation
  const char* also = nullptr;  // more of that line, when its start names a path in the run's folder
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {
 protected:
  testing_support::TempDir work{"bootlayer-refusal"};
};

TEST_P(RefusalTest, RefusesBeforeTheStartNamingTheSetting) {
  auto settings = nlohmann::json::parse(ReadFile(E2E_CLIENT_SETTINGS));
  settings["cdnUrl"] = "http://127.0.0.1:9";  // nothing listens there: the start must not begin
  settings["backendEndpoint"] = "http://127.0.0.1:9";
  BootArgs args{.maxSeconds = 30};
  GetParam().change(settings, args, work.path());
  BootRun r = e2e::RunBoot(work.path(), settings, "refused", args);
  EXPECT_EQ(r.status, Status(ExitStatus::Refused)) << r.out;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out.rfind(std::string("boot: ") + GetParam().line, 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  if (GetParam().also) {
    EXPECT_TRUE(r.Printed(GetParam().also)) << r.out;
  }
  EXPECT_FALSE(fs::exists(work / "refused.log")) << "the engine started";
  for (const char* secret : {"payloadKey", "payloadIv", "bundlePassword", "bundleSalt", "gameCodeVerifyKey"})
    if (settings.contains(secret) && settings[secret].get<std::string>().size() > 4) {
      EXPECT_FALSE(r.Printed(settings[secret].get<std::string>())) << secret << " printed";
    }
}

auto Erase(const char* key) {
  return [key](nlohmann::json& s, BootArgs&, const fs::path&) { s.erase(key); };
}
auto WithOption(std::string extra) {
  return [extra](nlohmann::json&, BootArgs& a, const fs::path&) { a.extra = extra; };
}
auto SetTo(const char* key, std::string value) {
  return [key, value](nlohmann::json& s, BootArgs&, const fs::path&) { s[key] = value; };
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RefusalTest,
    ::testing::Values(
        RefusalCase{"NoSettingsFile", [](nlohmann::json&, BootArgs& a, const fs::path&) { a.withSettings = false; },
                    "no settings file: give one with --settings FILE"},
        RefusalCase{"NoCdnUrl", Erase("cdnUrl"), "setting 'cdnUrl' is not set (the content endpoint"},
        RefusalCase{"RelativeCdnUrl", SetTo("cdnUrl", "127.0.0.1:9"),
                    "setting 'cdnUrl' is not an absolute http or https address: '127.0.0.1:9'\n"},
        RefusalCase{"NoBackendEndpoint", Erase("backendEndpoint"),
                    "setting 'backendEndpoint' is not set (the backend service"},
        RefusalCase{"FtpBackendEndpoint", SetTo("backendEndpoint", "ftp://127.0.0.1"),
                    "setting 'backendEndpoint' is not an absolute http or https address: 'ftp://127.0.0.1'\n"},
        RefusalCase{"NoPayloadKey", Erase("payloadKey"), "setting 'payloadKey' is not set"},
        RefusalCase{"NoPayloadIv", Erase("payloadIv"), "setting 'payloadIv' is not set"},
        RefusalCase{"NoBundlePassword", Erase("bundlePassword"), "setting 'bundlePassword' is not set"},
        RefusalCase{"EmptyBundlePassword", SetTo("bundlePassword", ""), "setting 'bundlePassword' is not set"},
        RefusalCase{"NoBundleSalt", Erase("bundleSalt"), "setting 'bundleSalt' is not set"},
        RefusalCase{"NoGameCodeVerifyKey", Erase("gameCodeVerifyKey"), "setting 'gameCodeVerifyKey' is not set"},
        RefusalCase{"ShortPayloadKey", SetTo("payloadKey", Base64Of(16, 1)),
                    "setting 'payloadKey' decodes to 16 bytes"},
        RefusalCase{"LongPayloadIv", SetTo("payloadIv", Base64Of(32, 1)), "setting 'payloadIv' decodes to 32 bytes"},
        RefusalCase{"ShortBundleSalt", SetTo("bundleSalt", Base64Of(8, 1)), "setting 'bundleSalt' must hold 16 bytes"},
        RefusalCase{"ShortGameCodeVerifyKey", SetTo("gameCodeVerifyKey", Base64Of(16, 1)),
                    "setting 'gameCodeVerifyKey' decodes to 16 bytes"},
        RefusalCase{"GameCodeVerifyKeyNotBase64", SetTo("gameCodeVerifyKey", "not Base64!"),
                    "setting 'gameCodeVerifyKey' is not valid Base64"},
        RefusalCase{"MissingPackageFolder",
                    [](nlohmann::json&, BootArgs& a, const fs::path& work) { a.package = work / "no-such-package"; },
                    "package folder '"},
        // The runs' data folder is work/data.
        RefusalCase{"DataFolderIsAFile",
                    [](nlohmann::json&, BootArgs&, const fs::path& work) { WriteFile(work / "data", "x"); },
                    "data folder '", "/data' is not a folder (--data-dir DIR, or the setting dataDir)\n"},
        RefusalCase{"DataFolderBelowAFile",
                    [](nlohmann::json&, BootArgs& a, const fs::path& work) {
                      WriteFile(work / "file", "x");
                      a.extra = "--data-dir " + (work / "file" / "data").string();
                    },
                    "data folder '", "/file/data' cannot be made: "},
        RefusalCase{"DataFolderSettingIsAFile",
                    [](nlohmann::json& s, BootArgs& a, const fs::path& work) {
                      WriteFile(work / "file", "x");
                      s["dataDir"] = (work / "file").string();
                      a.extra = "--data-dir ''";  // the setting applies
                    },
                    "data folder '", "/file' is not a folder (--data-dir DIR, or the setting dataDir)\n"},
        RefusalCase{"NoFramesPerSecond", [](nlohmann::json&, BootArgs& a, const fs::path&) { a.extra = "--fps 0"; },
                    "--fps must be at least 1: '0' (see boot --help)\n"},
        RefusalCase{"NegativeFramesPerSecond",
                    [](nlohmann::json&, BootArgs& a, const fs::path&) { a.extra = "--fps -5"; },
                    "--fps must be at least 1: '-5' (see boot --help)\n"},
        // Every numeric option: the whole value is the number, and it lies in the option's range.
        RefusalCase{"FramesPerSecondWithAFraction", WithOption("--fps 1.5"),
                    "not a number after --fps: '1.5' (see boot --help)\n"},
        RefusalCase{"FramesPerSecondWithALeadingBlank", WithOption("--fps ' 5'"),
                    "not a number after --fps: ' 5' (see boot --help)\n"},
        RefusalCase{"FramesPerSecondWithTwoSigns", WithOption("--fps +-5"),
                    "not a number after --fps: '+-5' (see boot --help)\n"},
        RefusalCase{"EmptyFramesPerSecond", WithOption("--fps ''"), "not a number after --fps: '' (see boot --help)\n"},
        RefusalCase{"TooManyFramesPerSecond", WithOption("--fps 1001"),
                    "--fps must be at most 1000: '1001' (see boot --help)\n"},
        RefusalCase{"FramesPerSecondBeyondAnInt", WithOption("--fps 99999999999"),
                    "--fps must be at most 1000: '99999999999' (see boot --help)\n"},
        RefusalCase{"FramesWithTrailingText", WithOption("--frames 3x"),
                    "not a number after --frames: '3x' (see boot --help)\n"},
        RefusalCase{"NegativeFrames", WithOption("--frames -1"),
                    "--frames must be at least 0: '-1' (see boot --help)\n"},
        RefusalCase{"FramesBeyondRange", WithOption("--frames 99999999999999999999"),
                    "--frames must be at most 9223372036854775807: '99999999999999999999' (see boot --help)\n"},
        RefusalCase{"FramesBelowRange", WithOption("--frames -99999999999999999999"),
                    "--frames must be at least 0: '-99999999999999999999' (see boot --help)\n"},
        RefusalCase{"SecondsWithTrailingText", WithOption("--max-seconds 5s"),
                    "not a number after --max-seconds: '5s' (see boot --help)\n"},
        RefusalCase{"NegativeSeconds", WithOption("--max-seconds -0.5"),
                    "--max-seconds must be at least 0: '-0.5' (see boot --help)\n"},
        RefusalCase{"InfiniteSeconds", WithOption("--max-seconds inf"),
                    "not a number after --max-seconds: 'inf' (see boot --help)\n"},
        RefusalCase{"NanSeconds", WithOption("--max-seconds nan"),
                    "not a number after --max-seconds: 'nan' (see boot --help)\n"},
        RefusalCase{"SecondsBeyondADouble", WithOption("--max-seconds 1e400"),
                    "not a number after --max-seconds: '1e400' (see boot --help)\n"},
        RefusalCase{"PressUpdateWithTrailingText", WithOption("--press-update 2,5"),
                    "not a number after --press-update: '2,5' (see boot --help)\n"},
        RefusalCase{"NegativePressUpdate", WithOption("--press-update -1"),
                    "--press-update must be at least 0: '-1' (see boot --help)\n"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
