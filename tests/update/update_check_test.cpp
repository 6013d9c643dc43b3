// The application update check: configurations x versions x platforms, offline starts, the
// stored configuration, the day stamp, failures, and the resource update check.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/UpdateFixture.h"

namespace update_test {
namespace {

// Drives the application and resource checks with hand-made remote maps, then reads back what they
// leave behind: callback values, prompts in the scene, stored text, day stamp, parsed record and
// update type. An application check stores the text, parses it, looks up version and platform, and
// acts on the word found: ignore reports false, force shows a prompt and reports true, skip shows
// a prompt and waits for the answer. The resource check uses another key and JSON shape and stores
// nothing. The manager keeps its clock and last record between calls, so tests that replace the
// clock put it back.
constexpr const char* kKey = "KEY_FORCE_UPDATE_CONFIG";
// The two checks read separate keys of one map. Tests pass a map holding just the other check's
// key to show that neither key stands in for the other.
constexpr const char* kResKey = "KEY_FORCE_RES_UPDATE_CONFIG";

// ---------------------------------------------------------------------------------------------
// The decision table.

enum class Outcome { Ignore, Force, Skip, Fail };

// One row: the remote text, the application version and store platform it meets, and the expected
// result. The name also becomes part of the GoogleTest test name, so it must be unique and consist
// of letters, digits and underscores. Ignore and Fail both report false; the difference is that
// Ignore records the day and Fail does not.
struct DecisionCase {
  const char* name;
  const char* config;
  const char* version;
  PlatformType platform;
  Outcome outcome;
};

// GoogleTest prints parameters through this operator; without it a failing row would be shown as
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const DecisionCase& c) { return os << c.name; }

// The lookup tries the full version first and falls back to major.minor when that entry is missing
// or lacks the platform. For 1.4.2 on GooglePlay, an exact entry listing just AppStore leads on to
// "1.4". A platform that is present ends the search, even with a null word, which counts as
// ignore. The version is split into numbers just for the fallback, so "2" works with an exact
// entry and fails without one. The whole text is parsed before the lookup, so a bad shape under
// "1.3" fails a check that "1.4" would have answered.
const DecisionCase kDecisionCases[] = {
    // Exact version entries, and the major.minor fallback.
    {"exact_force", R"({"1.4.2": {"GooglePlay": "force"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Force},
    {"exact_skip", R"({"1.4.2": {"GooglePlay": "skip"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Skip},
    {"exact_ignore", R"({"1.4.2": {"GooglePlay": "ignore"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    {"minor_force", R"({"1.4": {"GooglePlay": "force"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Force},
    {"exact_without_platform_falls_back", R"({"1.4.2": {"AppStore": "force"}, "1.4": {"GooglePlay": "skip"}})", "1.4.2",
     PlatformType::GooglePlay, Outcome::Skip},
    {"exact_with_platform_wins", R"({"1.4.2": {"AppStore": "force"}, "1.4": {"AppStore": "skip"}})", "1.4.2",
     PlatformType::AppStore, Outcome::Force},
    {"exact_ignore_does_not_fall_back", R"({"1.4.2": {"GooglePlay": "ignore"}, "1.4": {"GooglePlay": "force"}})",
     "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    {"amazon_skip", R"({"1.4": {"Amazon": "skip", "GooglePlay": "force"}})", "1.4.0", PlatformType::Amazon,
     Outcome::Skip},
    {"other_platform_only", R"({"1.4": {"AppStore": "force"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    {"other_version_only", R"({"1.3": {"GooglePlay": "force"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    {"no_order_comparison", R"({"1.5": {"GooglePlay": "force"}, "2.0": {"GooglePlay": "force"}})", "1.4.2",
     PlatformType::GooglePlay, Outcome::Ignore},
    {"empty_object", "{}", "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    // Update words: exact and case-sensitive.
    {"capital_Force", R"({"1.4.2": {"GooglePlay": "Force"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    {"capital_FORCE", R"({"1.4": {"GooglePlay": "FORCE"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    {"capital_Skip", R"({"1.4": {"GooglePlay": "Skip"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    {"padded_word", R"({"1.4": {"GooglePlay": "force "}})", "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    {"unknown_word", R"({"1.4": {"GooglePlay": "later"}})", "1.4.2", PlatformType::GooglePlay, Outcome::Ignore},
    {"null_word", R"({"1.4.2": {"GooglePlay": null}, "1.4": {"GooglePlay": "force"}})", "1.4.2",
     PlatformType::GooglePlay, Outcome::Ignore},
    // Version texts: 2 to 4 decimal components of 32 bits, read only when no exact entry matches.
    {"one_component_no_entry", R"({"2.0": {"GooglePlay": "force"}})", "2", PlatformType::GooglePlay, Outcome::Fail},
    {"one_component_exact_entry", R"({"2": {"GooglePlay": "force"}})", "2", PlatformType::GooglePlay, Outcome::Force},
    {"one_component_exact_without_platform", R"({"2": {"AppStore": "force"}})", "2", PlatformType::GooglePlay,
     Outcome::Fail},
    {"two_components", R"({"3.1": {"GooglePlay": "skip"}})", "3.1", PlatformType::GooglePlay, Outcome::Skip},
    {"four_components", R"({"1.4": {"GooglePlay": "force"}})", "1.4.2.7", PlatformType::GooglePlay, Outcome::Force},
    {"five_components", R"({"1.4": {"GooglePlay": "force"}})", "1.4.2.7.1", PlatformType::GooglePlay, Outcome::Fail},
    {"leading_zeros", R"({"1.4": {"GooglePlay": "force"}})", "01.04.2", PlatformType::GooglePlay, Outcome::Force},
    {"largest_component", R"({"2147483647.0": {"GooglePlay": "skip"}})", "2147483647.0.1", PlatformType::GooglePlay,
     Outcome::Skip},
    {"component_too_large", R"({"1.4": {"GooglePlay": "force"}})", "2147483648.4.1", PlatformType::GooglePlay,
     Outcome::Fail},
    {"component_far_too_large", R"({"1.4": {"GooglePlay": "force"}})", "1.99999999999999999999",
     PlatformType::GooglePlay, Outcome::Fail},
    {"negative_component", R"({"1.4": {"GooglePlay": "force"}})", "1.-4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"plus_sign", R"({"1.4": {"GooglePlay": "force"}})", "1.+4", PlatformType::GooglePlay, Outcome::Fail},
    {"empty_component", R"({"1.4": {"GooglePlay": "force"}})", "1..4", PlatformType::GooglePlay, Outcome::Fail},
    {"trailing_dot", R"({"1.4": {"GooglePlay": "force"}})", "1.4.", PlatformType::GooglePlay, Outcome::Fail},
    {"letters", R"({"1.4": {"GooglePlay": "force"}})", "1.4.2-beta", PlatformType::GooglePlay, Outcome::Fail},
    {"space", R"({"1.4": {"GooglePlay": "force"}})", "1.4 ", PlatformType::GooglePlay, Outcome::Fail},
    {"bad_version_exact_entry", R"({"1.4.2-beta": {"GooglePlay": "skip"}})", "1.4.2-beta", PlatformType::GooglePlay,
     Outcome::Skip},
    // Null version entries fail only when the lookup reaches them.
    {"null_exact_entry", R"({"1.4.2": null, "1.4": {"GooglePlay": "force"}})", "1.4.2", PlatformType::GooglePlay,
     Outcome::Fail},
    {"null_minor_entry", R"({"1.4": null})", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"null_other_entry", R"({"1.3": null, "1.4": {"GooglePlay": "force"}})", "1.4.2", PlatformType::GooglePlay,
     Outcome::Force},
    // Shapes other than an object of objects of texts.
    {"not_json", "force", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"truncated", R"({"1.4": {"GooglePlay": "force")", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"trailing_text", R"({"1.4": {"GooglePlay": "force"}} x)", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"top_level_null", "null", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"top_level_array", R"([{"1.4": {"GooglePlay": "force"}}])", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"top_level_text", R"("force")", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"platforms_as_array", R"({"1.4": ["GooglePlay"]})", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"platforms_as_text", R"({"1.4": "force"})", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"word_as_number", R"({"1.4": {"GooglePlay": 1}})", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"word_as_bool", R"({"1.4": {"GooglePlay": true}})", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"word_as_object", R"({"1.4": {"GooglePlay": {"w": "force"}}})", "1.4.2", PlatformType::GooglePlay, Outcome::Fail},
    {"bad_shape_elsewhere", R"({"1.4": {"GooglePlay": "force"}, "1.3": 5})", "1.4.2", PlatformType::GooglePlay,
     Outcome::Fail},
};

// Runs every table row on a newly set-up fixture. The body depends on that: it expects exact
// prompt counts and, for failures, no day key at all.
class DecisionTest : public UpdateFixture, public testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTest, DecidesReportsAndRecords) {
  const DecisionCase& c = GetParam();
  SetVersion(c.version);
  SetPlatform(c.platform);
  Reports reports;
  // Counted before the check so that the comparison at the end shows that putting up a prompt does
  // not open a link by itself.
  size_t urls = engine::Application::openedUrls().size();

  // The last argument is false, an online start, so the configuration comes from the map and not
  // from the stored text.
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, c.config}}), reports.callback(), false);

  EXPECT_TRUE(logs->Contains(engine::LogType::Log, "[AppUpdate] CheckAppVersion Start"));
  // The text is stored before it is parsed, whatever it holds.
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateDate(), c.config);
  std::vector<UI_EM_Update*> prompts = Prompts();
  switch (c.outcome) {
    // Finding nothing to do is a completed check: the caller is told false and the day is
    // recorded.
    case Outcome::Ignore:
      EXPECT_EQ(reports.values, std::vector<bool>{false});
      EXPECT_TRUE(prompts.empty());
      EXPECT_EQ(StoredDay(), Today());
      EXPECT_EQ(UpdatePackageManager::GetUpdateType(), EUpdatePackageType::ignore);
      break;
    // Force reports true at once, without waiting for a tap, and the prompt offers no way to put
    // the update off.
    case Outcome::Force:
      EXPECT_EQ(reports.values, std::vector<bool>{true});
      // The fatal form is needed here: it leaves the test before prompts[0] is read from an empty
      // list.
      ASSERT_EQ(prompts.size(), 1u);
      EXPECT_TRUE(Shown(prompts[0], "Content_App/txt_Force"));
      EXPECT_FALSE(Shown(prompts[0], "Content_App/btn_Late"));
      EXPECT_EQ(StoredDay(), Today());
      EXPECT_EQ(UpdatePackageManager::GetUpdateType(), EUpdatePackageType::force);
      break;
    // Skip has no answer yet, so the callback has not run, although the day is already recorded.
    case Outcome::Skip:
      EXPECT_TRUE(reports.values.empty());
      ASSERT_EQ(prompts.size(), 1u);
      EXPECT_FALSE(Shown(prompts[0], "Content_App/txt_Force"));
      EXPECT_TRUE(Shown(prompts[0], "Content_App/btn_Late"));
      EXPECT_EQ(StoredDay(), Today());
      EXPECT_EQ(UpdatePackageManager::GetUpdateType(), EUpdatePackageType::skip);
      break;
    // A failed check lets the caller go on with false but writes no day stamp, so it does not
    // count as today's check.
    case Outcome::Fail:
      EXPECT_EQ(reports.values, std::vector<bool>{false});
      EXPECT_TRUE(prompts.empty());
      EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDateKey));
      break;
  }
  EXPECT_EQ(engine::Application::openedUrls().size(), urls);
}

// The name function replaces the default numeric suffix, so a failing row can be found in the
// table by its name.
INSTANTIATE_TEST_SUITE_P(Table, DecisionTest, testing::ValuesIn(kDecisionCases),
                         [](const testing::TestParamInfo<DecisionCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Parsing helpers.

TEST(ParseUpdateType, ExactCaseSensitiveWords) {
  struct Case {
    std::optional<std::string> word;
    EUpdatePackageType kind;
  };
  // Matching is exact, with no trimming or change of case. A word that is unknown, empty or absent
  // becomes ignore instead of raising an error, so a misspelt configuration shows no prompt.
  const Case cases[] = {{"ignore", EUpdatePackageType::ignore}, {"force", EUpdatePackageType::force},
                        {"skip", EUpdatePackageType::skip},     {"Force", EUpdatePackageType::ignore},
                        {"SKIP", EUpdatePackageType::ignore},   {"", EUpdatePackageType::ignore},
                        {" skip", EUpdatePackageType::ignore},  {std::nullopt, EUpdatePackageType::ignore}};
  for (const Case& c : cases)
    EXPECT_EQ(UpdatePackageManager::ParseUpdateType(c.word), c.kind) << c.word.value_or("<none>");
}

TEST(MajorMinorKey, ReadsTwoToFourComponents) {
  EXPECT_EQ(update::MajorMinorKey("1.4"), "1.4");
  EXPECT_EQ(update::MajorMinorKey("1.4.2"), "1.4");
  EXPECT_EQ(update::MajorMinorKey("10.0.2.99"), "10.0");
  // Components are read as numbers and written back, which drops leading zeros but keeps the
  // value: "010" becomes 10, not 1.
  EXPECT_EQ(update::MajorMinorKey("007.010"), "7.10");
  EXPECT_EQ(update::MajorMinorKey("0.0"), "0.0");
  // Covers too few and too many components, empty ones, signs, spaces, letters and values past
  // 2147483647. The last text holds 2 to the power 32, which would wrap to 0 and pass as "1.0" if
  // it were cut to 32 bits.
  for (const char* bad :
       {"", "1", "1.", ".1", "1.2.3.4.5", "a.b", "1.2b", "1,2", "-1.2", "1. 2", "2147483648.1", "1.4294967296"}) {
    try {
      update::MajorMinorKey(bad);
      // Reached when no exception was thrown. It records the failure without ending the test, so
      // the remaining texts are still tried.
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("version text '") + bad + "' is not a dotted version of 2 to 4 numbers");
    }
  }
}

TEST(NameOf, UpdateKinds) {
  EXPECT_STREQ(update::NameOf(EUpdateType::App), "App");
  EXPECT_STREQ(update::NameOf(EUpdateType::Res), "Res");
  EXPECT_STREQ(update::NameOf(EUpdateType::Count), "Count");
  EXPECT_STREQ(update::NameOf(EUpdatePackageType::ignore), "ignore");
  EXPECT_STREQ(update::NameOf(EUpdatePackageType::force), "force");
  EXPECT_STREQ(update::NameOf(EUpdatePackageType::skip), "skip");
  // A value outside the enumeration gives an empty text and not a null pointer, so the result can
  // still be used as a C string.
  EXPECT_STREQ(update::NameOf(static_cast<EUpdatePackageType>(7)), "");
  // Pins the numeric values, which would shift if an enumerator were inserted ahead of these.
  EXPECT_EQ(static_cast<int>(EUpdateType::Count), 2);
  EXPECT_EQ(static_cast<int>(EUpdatePackageType::skip), 2);
}

// A null version entry and a null word stay in the map as present but empty. The lookup needs that
// to tell null from missing: a missing exact entry falls back to major.minor, a null one fails the
// check.
TEST(UpdatePackageRemoteData, ParsesTheResourceShape) {
  auto d = update::UpdatePackageRemoteData::Parse(
      R"({"UpdateData": {"1.4": {"GooglePlay": "skip", "AppStore": null}, "1.3": null}})");
  ASSERT_TRUE(d.UpdateData);
  ASSERT_EQ(d.UpdateData->size(), 2u);
  EXPECT_FALSE(d.UpdateData->at("1.3"));
  EXPECT_EQ(d.UpdateData->at("1.4")->at("GooglePlay"), "skip");
  EXPECT_FALSE(d.UpdateData->at("1.4")->at("AppStore"));
  // A missing UpdateData, a null one and a default-constructed record all read the same way, as no
  // data, and none of them is a parse error.
  EXPECT_FALSE(update::UpdatePackageRemoteData::Parse("{}").UpdateData);
  EXPECT_FALSE(update::UpdatePackageRemoteData::Parse(R"({"UpdateData": null})").UpdateData);
  EXPECT_FALSE(update::UpdatePackageRemoteData().UpdateData);
  // The outer object is strict: a property name in the wrong case or an additional property is an
  // error and is not passed over.
  for (const char* bad : {"", "[]", "null", R"({"updateData": {}})", R"({"UpdateData": {}, "Other": 1})",
                          R"({"UpdateData": []})", R"({"UpdateData": {"1.4": {"GooglePlay": 2}}})"})
    EXPECT_THROW(update::UpdatePackageRemoteData::Parse(bad), update::UpdateConfigError) << bad;
  // With 100000 nested arrays, a reader that recursed without a limit could exhaust the stack. The
  // text has to end in an ordinary configuration error.
  const std::string deep = R"({"UpdateData": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_THROW(update::UpdatePackageRemoteData::Parse(deep), update::UpdateConfigError);
}

// ---------------------------------------------------------------------------------------------
// Online and offline starts, the stored configuration.

class CheckAppVersionTest : public UpdateFixture {
 protected:
  // With version 1.4.2, entries under "1.4" are reached through the fallback and entries under
  // "1.4.2" directly. The platform is GooglePlay, from the base set-up.
  void SetUp() override {
    UpdateFixture::SetUp();
    SetVersion("1.4.2");
  }
};

// Holds just a major.minor entry, so 1.4.2 reaches force through the fallback, while version "2"
// finds no entry and fails.
constexpr const char* kForceConfig = R"({"1.4": {"GooglePlay": "force"}})";

TEST_F(CheckAppVersionTest, NoRemoteMapReportsFalseAndStoresNothing) {
  Reports reports;
  UpdatePackageManager::CheckAppVersion(nullptr, reports.callback(), false);
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDataKey));
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDateKey));
  // A null map stops the check earlier than a map without the key does; the missing-key message
  // belongs to the latter case.
  EXPECT_FALSE(logs->Contains("Does not contain key"));
  EXPECT_TRUE(loadedAddresses.empty());
}

TEST_F(CheckAppVersionTest, RemoteMapWithoutKeyLogsAndKeepsStoredConfiguration) {
  UpdatePackageManager::SetForceUpdateDate(kForceConfig);
  Reports reports;
  UpdatePackageManager::CheckAppVersion(Remote({{kResKey, kForceConfig}, {"other", "1"}}), reports.callback(), false);
  // The stored text says force, yet the result is false: online, a map without the key ends the
  // check and the stored configuration is not consulted.
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  std::vector<std::string> messages = logs->messages();
  // The whole message list is compared, so an additional log line on this path would fail the test
  // as well.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"[AppUpdate] CheckAppVersion Start",
                                      "[AppUpdate] RemoteData Does not contain key: KEY_FORCE_UPDATE_CONFIG"}));
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateDate(), kForceConfig);
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDateKey));
  EXPECT_TRUE(Prompts().empty());
}

TEST_F(CheckAppVersionTest, EmptyRemoteValueUsesAndKeepsStoredConfiguration) {
  UpdatePackageManager::SetForceUpdateDate(kForceConfig);
  Reports reports;
  // An empty value is not the same as a missing key. The check goes on with the stored text, here
  // reaching force, and does not overwrite that text with the empty one.
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, ""}}), reports.callback(), false);
  EXPECT_EQ(reports.values, std::vector<bool>{true});
  EXPECT_EQ(Prompts().size(), 1u);
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateDate(), kForceConfig);
  EXPECT_EQ(StoredDay(), Today());
}

TEST_F(CheckAppVersionTest, EmptyRemoteValueWithNothingStoredReportsFalse) {
  Reports reports;
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, ""}}), reports.callback(), false);
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  // The empty value itself is not written either; the key stays absent, so a later start still
  // finds nothing stored.
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDataKey));
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDateKey));
}

TEST_F(CheckAppVersionTest, OfflineStartEnforcesStoredForce) {
  // An online start stores the configuration; a later offline start in a new session enforces it.
  Reports first;
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, kForceConfig}}), first.callback(), false);
  ASSERT_EQ(first.values, std::vector<bool>{true});
  RestartEngine();
  // Reads the preferences back, so the offline check below depends on the first check having saved
  // its text.
  engine::PlayerPrefs::Reload();
  // Moves to the next day. Without this, the stamp left by the online check would already equal
  // Today() and could not show that the offline check records its own.
  PinnedNow() = Utc(2026, 12, 31);
  SetPlatform(PlatformType::GooglePlay);
  // The new session gets its own canvas, and the parent comparison below uses this one and not the
  // fixture's member.
  auto* c = engine::GameObject::CreateWith<engine::RectTransform>("Canvas");
  c->AddComponent<engine::Canvas>();

  Reports offline;
  // Offline the map is not looked at.
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, R"({"1.4": {"GooglePlay": "ignore"}})"}}), offline.callback(),
                                        true);
  EXPECT_EQ(offline.values, std::vector<bool>{true});
  ASSERT_EQ(Prompts().size(), 1u);
  EXPECT_EQ(Prompts()[0]->transform()->parent(), c->transform());
  EXPECT_EQ(StoredDay(), Today());
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateDate(), kForceConfig);
}

TEST_F(CheckAppVersionTest, OfflineStartWithNothingStoredReportsFalse) {
  // A marker that no pinned date produces, since real stamps are at least 366 times the year.
  // Finding 5 afterwards shows that the check did not write the day.
  engine::PlayerPrefs::SetInt(UpdatePackageManager::kCheckDateKey, 5);
  Reports reports;
  UpdatePackageManager::CheckAppVersion(nullptr, reports.callback(), true);
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  EXPECT_EQ(StoredDay(), 5);
  EXPECT_TRUE(Prompts().empty());
  EXPECT_TRUE(loadedAddresses.empty());
}

TEST_F(CheckAppVersionTest, MalformedTextIsStoredAndFailsAgainOffline) {
  // Two braces are opened and one is closed, so the text is cut off before the JSON is complete.
  const std::string bad = R"({"1.4": {"GooglePlay": "force"})";
  Reports online;
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, bad}}), online.callback(), false);
  EXPECT_EQ(online.values, std::vector<bool>{false});
  ASSERT_TRUE(UpdatePackageManager::UpdatePackageRemoteData());
  // After the failed parse a record exists but has no UpdateData, and the update type reads
  // ignore.
  EXPECT_FALSE(UpdatePackageManager::UpdatePackageRemoteData()->UpdateData);
  EXPECT_EQ(UpdatePackageManager::GetUpdateType(), EUpdatePackageType::ignore);

  engine::PlayerPrefs::Reload();
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateDate(), bad);
  Reports offline;
  // The malformed text was stored before parsing, so the offline start reads the same text, fails
  // the same way and again records no day.
  UpdatePackageManager::CheckAppVersion(nullptr, offline.callback(), true);
  EXPECT_EQ(offline.values, std::vector<bool>{false});
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDateKey));
  EXPECT_TRUE(Prompts().empty());
}

TEST_F(CheckAppVersionTest, NewRemoteValueReplacesStoredOne) {
  UpdatePackageManager::SetForceUpdateDate(kForceConfig);
  const std::string ignoreAll = R"({"1.4": {"GooglePlay": "ignore"}})";
  Reports reports;
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, ignoreAll}}), reports.callback(), false);
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  engine::PlayerPrefs::Reload();
  // The text is replaced even though the outcome is ignore. Were the old one kept, the next
  // offline start would still enforce force.
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateDate(), ignoreAll);
}

TEST_F(CheckAppVersionTest, ParsedRecordIsReplacedByEachCheck) {
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, kForceConfig}}), nullptr, false);
  auto first = UpdatePackageManager::UpdatePackageRemoteData();
  ASSERT_TRUE(first && first->UpdateData);
  EXPECT_EQ(first->UpdateData->at("1.4")->at("GooglePlay"), "force");
  // An empty object is valid: UpdateData is present with no entries, unlike after a failed parse,
  // where it is not set.
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, "{}"}}), nullptr, false);
  auto second = UpdatePackageManager::UpdatePackageRemoteData();
  ASSERT_TRUE(second && second->UpdateData);
  // The second check installs a different record instead of changing the first in place.
  EXPECT_NE(first, second);
  EXPECT_TRUE(second->UpdateData->empty());
  // A check that stops before parsing leaves the record alone.
  UpdatePackageManager::CheckAppVersion(Remote({}), nullptr, false);
  EXPECT_EQ(UpdatePackageManager::UpdatePackageRemoteData(), second);
}

TEST_F(CheckAppVersionTest, SkipRecordsTheDayBeforeThePlayerAnswers) {
  Reports reports;
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, R"({"1.4.2": {"GooglePlay": "skip"}})"}}), reports.callback(),
                                        false);
  EXPECT_TRUE(reports.values.empty());
  // The stamp is written when the prompt appears, so a player who quits without answering still
  // counts as checked today.
  EXPECT_EQ(StoredDay(), Today());
  EXPECT_TRUE(UpdatePackageManager::IsUpdateCheckedToday());
  ASSERT_EQ(Prompts().size(), 1u);
  // Tap asserts that the control is visible first. Choosing to carry on delivers the postponed
  // report, false, exactly once.
  Tap(Prompts()[0], "Content_App/btn_LateGame");
  EXPECT_EQ(reports.values, std::vector<bool>{false});
}

TEST_F(CheckAppVersionTest, AbsentCallbackIsSkipped) {
  // One text for each way a check can end: force, skip, ignore and failure. With no callback
  // given, the reports must be left out and not raise an error.
  for (const char* config : {kForceConfig, R"({"1.4": {"GooglePlay": "skip"}})", "{}", "broken"})
    EXPECT_NO_THROW(UpdatePackageManager::CheckAppVersion(Remote({{kKey, config}}), nullptr, false)) << config;
  EXPECT_NO_THROW(UpdatePackageManager::CheckAppVersion(nullptr, nullptr, false));
  EXPECT_NO_THROW(UpdatePackageManager::CheckAppVersion(Remote({}), nullptr, false));
  // The skip prompt's later control still closes it.
  std::vector<UI_EM_Update*> prompts = Prompts();
  // Just the force and skip texts put up a prompt; the other three kinds of call add none.
  ASSERT_EQ(prompts.size(), 2u);
  // The skip prompt was made second. The forced prompt at index 0 hides this control, so tapping
  // there would fail.
  Tap(prompts[1], "Content_App/btn_Late");
  Step();
  EXPECT_EQ(Prompts().size(), 1u);
}

TEST_F(CheckAppVersionTest, ThrowingCallbackRunsOnceAndStaysInside) {
  int calls = 0;
  auto throwing = [&calls](bool) {
    ++calls;
    throw std::runtime_error("caller failed");
  };
  EXPECT_NO_THROW(UpdatePackageManager::CheckAppVersion(Remote({{kKey, "{}"}}), throwing, false));
  // Guards against a handler that catches the callback's error and then reports failure through
  // the same callback, which would make the count 2. The force case below checks the same for a
  // report of true.
  EXPECT_EQ(calls, 1);
  EXPECT_NO_THROW(UpdatePackageManager::CheckAppVersion(Remote({{kKey, kForceConfig}}), throwing, false));
  EXPECT_EQ(calls, 2);
}

// Every report of a check is guarded: whichever path reports first (no remote map, no key, no
// configuration, a text that does not parse, a version that does not read, an unusable
// template), an error raised by the caller's callback stays inside the check.
TEST_F(CheckAppVersionTest, ThrowingCallbackStaysInsideOnEveryPath) {
  struct Case {
    const char* name;
    std::shared_ptr<const UpdatePackageManager::RemoteData> remote;
    bool useLocal;
    const char* version;
    bool unusableTemplate;
    bool reported;  // true: the check reports true (a forced prompt is up)
  };
  // The rows stop at successive stages: no map, no key, no text, bad text, unreadable version,
  // prompt that cannot be built. The last two get through, with ignore and force. Just the force
  // row reports true; the unusable template turns the same configuration into false.
  const Case cases[] = {
      {"no_remote_map", nullptr, false, "1.4.2", false, false},
      {"no_key", Remote({{"other", "x"}}), false, "1.4.2", false, false},
      {"empty_value_nothing_stored", Remote({{kKey, ""}}), false, "1.4.2", false, false},
      {"offline_nothing_stored", nullptr, true, "1.4.2", false, false},
      {"not_json", Remote({{kKey, "broken"}}), false, "1.4.2", false, false},
      {"bad_shape", Remote({{kKey, R"({"1.4": 5})"}}), false, "1.4.2", false, false},
      {"version_not_dotted", Remote({{kKey, kForceConfig}}), false, "2", false, false},
      {"unusable_template", Remote({{kKey, kForceConfig}}), false, "1.4.2", true, false},
      {"ignore", Remote({{kKey, "{}"}}), false, "1.4.2", false, false},
      {"force", Remote({{kKey, kForceConfig}}), false, "1.4.2", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows store their text, and the rows that expect nothing stored would otherwise depend on the
    // order of the table.
    engine::PlayerPrefs::DeleteAll();
    SetVersion(c.version);
    // The fixture's loader returns this member at the time of the call, so assigning it is enough
    // to change what the next prompt is built from.
    templateText = c.unusableTemplate ? R"({"root": {"name": "Empty"}})" : ReadFile(SampleTemplatePath());
    std::vector<bool> values;
    // The vector is captured by reference, so calls made through any copy of the lambda are
    // recorded in the same place.
    auto throwing = [&values](bool v) {
      values.push_back(v);
      throw std::runtime_error("caller failed");
    };
    EXPECT_NO_THROW(UpdatePackageManager::CheckAppVersion(c.remote, throwing, c.useLocal));
    EXPECT_EQ(values, std::vector<bool>{c.reported});
  }
}

// A text that holds a NUL byte is malformed, whatever comes before it.
TEST_F(CheckAppVersionTest, TextWithANulByteIsMalformed) {
  // The NUL is added as a separate string because a character array converted to std::string ends
  // at its first NUL. The part before it is a valid force configuration, so a parser that stopped
  // at the NUL would accept it and put up a prompt.
  const std::string withNul = std::string(kForceConfig) + std::string(1, '\0') + "junk";
  EXPECT_THROW(update::UpdatePackageRemoteData::ParseUpdateData(withNul), update::UpdateConfigError);
  // The NUL is refused even as the last byte, with nothing following it.
  EXPECT_THROW(update::UpdatePackageRemoteData::ParseUpdateData(std::string(kForceConfig) + std::string(1, '\0')),
               update::UpdateConfigError);
  EXPECT_THROW(update::UpdatePackageRemoteData::Parse(R"({"UpdateData": {}})" + std::string(1, '\0')),
               update::UpdateConfigError);

  Reports reports;
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, withNul}}), reports.callback(), false);
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  EXPECT_TRUE(Prompts().empty());
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDateKey));
  EXPECT_EQ(UpdatePackageManager::GetUpdateType(), EUpdatePackageType::ignore);
}

// ---------------------------------------------------------------------------------------------
// The prompt's template during a check.

TEST_F(CheckAppVersionTest, MissingTemplateForceStillReportsTrue) {
  // Here the loader finds no template at all, which is treated differently from a template that
  // loads but cannot be used: force still reports true and the day is recorded.
  RemoveTemplate();
  Reports reports;
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, kForceConfig}}), reports.callback(), false);
  EXPECT_EQ(reports.values, std::vector<bool>{true});
  EXPECT_EQ(StoredDay(), Today());
}

TEST_F(CheckAppVersionTest, MissingTemplateSkipReportsFalseAtOnce) {
  RemoveTemplate();
  Reports reports;
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, R"({"1.4": {"GooglePlay": "skip"}})"}}), reports.callback(),
                                        false);
  // Without a prompt nobody can answer, so waiting would leave the caller without a report. The
  // check answers false itself, straight away.
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  EXPECT_EQ(StoredDay(), Today());
}

TEST_F(CheckAppVersionTest, UnusableTemplateReportsFalseWithoutRecordingTheDay) {
  // Valid JSON and the expected root name, but no UI_EM_Update component on the object.
  const std::string noComponent = R"({"root": {"name": "UI_EM_Update", "children": [{"name": "Panel"}]}})";
  // The component is there, but Contents refers to a single panel, while EUpdateType has two
  // kinds, App and Res.
  const std::string onePanel = R"({"root": {"name": "UI_EM_Update", "id": "r", "components": [{"type": "UI_EM_Update",
      "fields": {"Contents": [{"ref": "r"}], "obj_LateGame": {"ref": "r"}, "obj_Late": {"ref": "r"}, "obj_Force": {"ref": "r"}}}]}})";
  for (const std::string& text : {noComponent, onePanel, std::string("{not json")}) {
    templateText = text;
    for (const char* config : {kForceConfig, R"({"1.4": {"GooglePlay": "skip"}})"}) {
      Reports reports;
      UpdatePackageManager::CheckAppVersion(Remote({{kKey, config}}), reports.callback(), false);
      EXPECT_EQ(reports.values, std::vector<bool>{false}) << text << " / " << config;
      // Preferences carry over between the passes of this loop, so a day written by any one
      // combination would show up here.
      EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDateKey));
      EXPECT_TRUE(Prompts().empty());
    }
  }
  // Nothing of the failed prompts is left in the scene.
  EXPECT_EQ(engine->roots().size(), 2u);  // the canvas and the platform information object
}

TEST_F(CheckAppVersionTest, LoadsTheTemplateAtItsContentAddress) {
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, kForceConfig}}), nullptr, false);
  // Comparing the whole list also shows that one check loads the template once. The address is the
  // content path without the sample folder in front, which is where the fixture reads its own
  // copy.
  EXPECT_EQ(loadedAddresses,
            std::vector<std::string>{"Assets/Bundles/UI/1FuncApp/1_16_LoginUpdate/Prefab/UI_EM_Update.prefab"});
}

// ---------------------------------------------------------------------------------------------
// The day stamp.

TEST(DayStamp, YearTimes366PlusDayOfYear) {
  // A year has at most 366 days, so this factor keeps the stamps of different years apart. 31
  // December 2024 gives 2024 * 366 + 366 = 741150 and 1 January 2025 gives 2025 * 366 + 1 =
  // 741151. 1 March 2024 is day 31 + 29 + 1 = 61.
  EXPECT_EQ(update::DayStampOf(Utc(2026, 1, 1, 0)), 2026 * 366 + 1);
  EXPECT_EQ(update::DayStampOf(Utc(2026, 12, 30, 23)), 2026 * 366 + 364);
  EXPECT_EQ(update::DayStampOf(Utc(2025, 12, 31)), 2025 * 366 + 365);
  EXPECT_EQ(update::DayStampOf(Utc(2024, 12, 31)), 2024 * 366 + 366);
  EXPECT_EQ(update::DayStampOf(Utc(2024, 3, 1)), 2024 * 366 + 61);
  // The same UTC day gives one stamp; the next day a larger one, across the year's end too.
  EXPECT_EQ(update::DayStampOf(Utc(2026, 6, 1, 0)), update::DayStampOf(Utc(2026, 6, 1, 23) + std::chrono::minutes(59)));
  EXPECT_LT(update::DayStampOf(Utc(2024, 12, 31)), update::DayStampOf(Utc(2025, 1, 1, 0)));
  EXPECT_LT(update::DayStampOf(Utc(2026, 6, 1, 23)), update::DayStampOf(Utc(2026, 6, 2, 0)));
}

// The first reading is 23:59:59.999 on 31 December 2025 and the second is midnight on 1 January
// 2026. Code that read the clock once for the year and again for the day would mix the two. The
// counter is static and is not reset, so the old year is seen just once per process.
std::chrono::system_clock::time_point NewYearClock() {
  // Each reading is a millisecond later: the first one falls on the old year's last instant.
  static int readings = 0;
  return Utc(2025, 12, 31, 23) + std::chrono::minutes(59) + std::chrono::seconds(59) +
         std::chrono::milliseconds(999 + readings++);
}

TEST(DayStamp, OneReadingAtTheYearsEnd) {
  UpdatePackageManager::SetUtcClock(&NewYearClock);
  int stamp = UpdatePackageManager::GetDayOfYear();
  // The default clock is restored before the expectation, so a failure there cannot leave this
  // clock set for later tests.
  UpdatePackageManager::SetUtcClock(nullptr);
  // The old year's last day, never the old year with the new day (2025 * 366 + 1).
  EXPECT_EQ(stamp, 2025 * 366 + 365);
}

TEST(DayStamp, SystemClockByDefault) {
  UpdatePackageManager::SetUtcClock(nullptr);
  int before = update::DayStampOf(std::chrono::system_clock::now());
  int stamp = UpdatePackageManager::GetDayOfYear();
  EXPECT_GE(stamp, before);
  // The day may turn between the two readings, so a stamp one higher than the first is accepted
  // too.
  EXPECT_LE(stamp, before + 1);
}

TEST_F(CheckAppVersionTest, CheckedTodayFollowsThePinnedDay) {
  EXPECT_FALSE(UpdatePackageManager::IsUpdateCheckedToday());
  UpdatePackageManager::SetUpdateCheckedToday();
  EXPECT_TRUE(UpdatePackageManager::IsUpdateCheckedToday());
  engine::PlayerPrefs::Reload();
  // 30 December 2026 is day 364 of a 365-day year. Reading it after the reload shows that the
  // stamp was saved.
  EXPECT_EQ(StoredDay(), 2026 * 366 + 364);
  PinnedNow() = Utc(2027, 1, 1);
  // Nothing is cleared between the days; the stored stamp simply no longer equals the stamp of the
  // new date.
  EXPECT_FALSE(UpdatePackageManager::IsUpdateCheckedToday());
  UpdatePackageManager::SetUpdateCheckedToday();
  EXPECT_EQ(StoredDay(), 2027 * 366 + 1);
}

TEST_F(CheckAppVersionTest, StoredTextSurvivesReload) {
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateDate(), "");
  // The setter does not parse: the character after the closing brace would make this malformed as
  // a configuration. Being outside ASCII, it also shows that multi-byte text comes back unchanged.
  UpdatePackageManager::SetForceUpdateDate("{\"1.4\": {\"GooglePlay\": \"skip\"}} 新");
  engine::PlayerPrefs::Reload();
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateDate(), "{\"1.4\": {\"GooglePlay\": \"skip\"}} 新");
}

// ---------------------------------------------------------------------------------------------
// The resource update check.

class CheckResVersionTest : public CheckAppVersionTest {};

TEST_F(CheckResVersionTest, NoMapOrNoKeyReportsNothing) {
  // Run first so that there is a record to compare; the two resource calls below must leave it in
  // place.
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, "{}"}}), nullptr, false);
  auto record = UpdatePackageManager::UpdatePackageRemoteData();
  Reports reports;
  UpdatePackageManager::CheckResVersion(nullptr, reports.callback());
  UpdatePackageManager::CheckResVersion(Remote({{kKey, kForceConfig}}), reports.callback());
  // The application check reports false in both of these situations, but this one does not call
  // back at all, so a caller must not wait for an answer.
  EXPECT_TRUE(reports.values.empty());
  EXPECT_TRUE(Prompts().empty());
  EXPECT_EQ(UpdatePackageManager::UpdatePackageRemoteData(), record);
}

TEST_F(CheckResVersionTest, ForceAndSkipShowTheForcedApplicationPromptAndNeverCallBack) {
  for (const char* word : {"force", "skip"}) {
    Reports reports;
    size_t urls = engine::Application::openedUrls().size();
    // The raw string stops inside the quoted word and the last piece closes the quote and three
    // objects, giving for example {"UpdateData": {"1.4": {"GooglePlay": "skip"}}}.
    std::string config = std::string(R"({"UpdateData": {"1.4": {"GooglePlay": ")") + word + "\"}}}";
    UpdatePackageManager::CheckResVersion(Remote({{kResKey, config}}), reports.callback());
    std::vector<UI_EM_Update*> prompts = Prompts();
    ASSERT_FALSE(prompts.empty());
    // The prompt from the first pass is still in the scene during the second, so the newest one is
    // taken from the end of the list.
    UI_EM_Update* prompt = prompts.back();
    EXPECT_TRUE(Shown(prompt, "Content_App"));
    EXPECT_FALSE(Shown(prompt, "Content_Res"));
    EXPECT_TRUE(Shown(prompt, "Content_App/txt_Force"));
    EXPECT_FALSE(Shown(prompt, "Content_App/btn_Late"));
    EXPECT_FALSE(Shown(prompt, "Content_App/btn_LateGame"));
    Tap(prompt, "Content_App/btn_Update");
    EXPECT_EQ(engine::Application::openedUrls().size(), urls + 1);
    // Lets some frames pass after the tap, so that a callback made later than the tap itself would
    // be noticed too.
    StepFrames(3);
    EXPECT_TRUE(reports.values.empty()) << word;
    // The prompt looks forced for both words, but the update type still tells them apart: skip
    // stays skip.
    EXPECT_EQ(UpdatePackageManager::GetUpdateType(), UpdatePackageManager::ParseUpdateType(std::string(word)));
  }
  // Tapping the update control opens a link and leaves the prompt up, so both passes' prompts
  // remain.
  EXPECT_EQ(Prompts().size(), 2u);
}

TEST_F(CheckResVersionTest, IgnoreAndFailuresReportFalse) {
  // Mixes texts that parse and lead to ignore with texts that fail in parsing or lookup. The
  // callback gets a single false for both groups, so the caller cannot tell them apart.
  const char* cases[] = {
      R"({"UpdateData": {"1.4": {"GooglePlay": "ignore"}}})",
      R"({"UpdateData": {"1.4": {"AppStore": "force"}}})",
      R"({"UpdateData": {"1.4.2": {"GooglePlay": "Force"}}})",
      R"({"UpdateData": null})",
      "{}",
      "",
      "[]",
      R"({"1.4": {"GooglePlay": "force"}})",  // the application shape is not the resource shape
      R"({"UpdateData": {"1.4.2": null}})",
      R"({"UpdateData": {"1.4": {"GooglePlay": 1}}})",
  };
  for (const char* config : cases) {
    Reports reports;
    UpdatePackageManager::CheckResVersion(Remote({{kResKey, config}}), reports.callback());
    EXPECT_EQ(reports.values, std::vector<bool>{false}) << config;
    EXPECT_NO_THROW(UpdatePackageManager::CheckResVersion(Remote({{kResKey, config}}), nullptr));
  }
  EXPECT_TRUE(Prompts().empty());
}

TEST_F(CheckResVersionTest, StoresLogsAndRecordsNothingAndReplacesTheRecord) {
  UpdatePackageManager::CheckAppVersion(Remote({{kKey, R"({"1.4": {"GooglePlay": "ignore"}})"}}), nullptr, false);
  // Removes what the application check has just stored, so that the key and log checks below speak
  // for the resource check alone.
  engine::PlayerPrefs::DeleteAll();
  logs->Clear();
  auto appRecord = UpdatePackageManager::UpdatePackageRemoteData();
  UpdatePackageManager::CheckResVersion(Remote({{kResKey, R"({"UpdateData": {"1.4": {"GooglePlay": "skip"}}})"}}),
                                        nullptr);
  // Both checks write to the same record, so after this call the application check's result is no
  // longer available from the manager.
  EXPECT_NE(UpdatePackageManager::UpdatePackageRemoteData(), appRecord);
  EXPECT_EQ(UpdatePackageManager::GetUpdateType(), EUpdatePackageType::skip);
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDateKey));
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(UpdatePackageManager::kCheckDataKey));
  EXPECT_FALSE(logs->Contains("[AppUpdate]"));
  // A text that fails to parse keeps the record of the last check.
  auto resRecord = UpdatePackageManager::UpdatePackageRemoteData();
  UpdatePackageManager::CheckResVersion(Remote({{kResKey, "broken"}}), nullptr);
  // The old record is kept when parsing fails. A failed application check behaves differently and
  // leaves a record without UpdateData.
  EXPECT_EQ(UpdatePackageManager::UpdatePackageRemoteData(), resRecord);
}

TEST_F(CheckResVersionTest, ThrowingCallbackStaysInsideOnEveryPath) {
  // Covers ignore, a parse error, a null entry met during the lookup, and a valid force text
  // followed by a NUL byte. A reader that stopped at that byte would put up a prompt, which the
  // last line of the test rules out.
  const std::string cases[] = {
      R"({"UpdateData": {"1.4": {"GooglePlay": "ignore"}}})",
      "broken",
      R"({"UpdateData": {"1.4.2": null}})",
      R"({"UpdateData": {"1.4": {"GooglePlay": "force"}}})" + std::string(1, '\0') + "junk",
  };
  for (const std::string& config : cases) {
    int calls = 0;
    auto throwing = [&calls](bool) {
      ++calls;
      throw std::runtime_error("caller failed");
    };
    EXPECT_NO_THROW(UpdatePackageManager::CheckResVersion(Remote({{kResKey, config}}), throwing)) << config;
    // Exactly one call: an error from the callback must not be taken for a failed check and
    // reported a second time.
    EXPECT_EQ(calls, 1) << config;
  }
  EXPECT_TRUE(Prompts().empty());
}

TEST_F(CheckResVersionTest, MissingTemplateReportsFalseOnce) {
  RemoveTemplate();
  Reports reports;
  UpdatePackageManager::CheckResVersion(Remote({{kResKey, R"({"UpdateData": {"1.4": {"GooglePlay": "force"}}})"}}),
                                        reports.callback());
  // Differs from the application check, which reports true for force without a template. Here
  // force calls back with false, and no prompt can appear.
  EXPECT_EQ(reports.values, std::vector<bool>{false});
}

TEST_F(CheckResVersionTest, UnusableTemplateReportsFalseOnce) {
  // Loads and parses, but the root carries no component, so no prompt can be made from it. The
  // word skip ends in one report of false and leaves nothing in the scene.
  templateText = R"({"root": {"name": "Empty"}})";
  Reports reports;
  UpdatePackageManager::CheckResVersion(Remote({{kResKey, R"({"UpdateData": {"1.4": {"GooglePlay": "skip"}}})"}}),
                                        reports.callback());
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  EXPECT_TRUE(Prompts().empty());
}

}  // namespace
}  // namespace update_test
