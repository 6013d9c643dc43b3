// The loading screen on a manual clock: sign-in and its time-out, no internet, the resource
// phase's reports, the catalog fallbacks, progress text and speed, the bar, and the hand-over.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>
#include "backend/BackendManager.h"
#include "boot/DownloadResUI.h"
#include "boot/LoadDll.h"
#include "common/EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/engine/Widgets.h"

using engine::LogType;

namespace {

constexpr double kLoginAt = 0.25;

// Stands in for the backend, the resource system and the loader, recording every call.
class FakeScreen : public DownloadResUI {
 public:
  std::vector<std::string> calls;
  std::function<void()> loginSuccess;
  BackendManager::FailedCallback loginFailed;
  bool finishAtOnce = true;
  std::vector<std::function<void()>> pendingFinish;
  std::function<void(int64_t)> needUpdate;
  std::function<void()> completeDownload, noUpdate, downloadFailed;
  std::function<void(float, float)> progress;
  std::function<void(bool)> bakedCallback;
  bool bakedLoadsCatalog = false;
  std::function<void()> resourcesCallback;
  bool useRealLoader = false;
  // Bar and text as the loader was queued.
  float barAtStartLoad = -1;
  std::string textAtStartLoad = "unset";

  int Count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

 protected:
  void CallLogin(std::function<void()> s, BackendManager::FailedCallback f) override {
    calls.push_back("Login");
    loginSuccess = std::move(s);
    loginFailed = std::move(f);
  }
  void CallTrackLoadEvent(const std::string& name) override { calls.push_back("Track:" + name); }
  void CallSetUpdateInfo(std::function<void()> finish) override {
    calls.push_back("SetUpdateInfo");
    if (finishAtOnce)
      finish();
    else
      pendingFinish.push_back(std::move(finish));
  }
  void CallSetCallBack(std::function<void(int64_t)> a, std::function<void()> b, std::function<void()> c,
                       std::function<void(float, float)> d, std::function<void()> e) override {
    calls.push_back("SetCallBack");
    needUpdate = std::move(a);
    completeDownload = std::move(b);
    noUpdate = std::move(c);
    progress = std::move(d);
    downloadFailed = std::move(e);
  }
  void CallInit() override { calls.push_back("Init"); }
  void CallDownloadAsset() override { calls.push_back("DownloadAsset"); }
  void CallSwitchBackToBakedCatalog(std::function<void(bool)> cb, bool load) override {
    calls.push_back("SwitchBackToBakedCatalog");
    bakedCallback = std::move(cb);
    bakedLoadsCatalog = load;
  }
  void CallSwitchBackToCatalogInResources(std::function<void()> cb) override {
    calls.push_back("SwitchBackToCatalogInResources");
    resourcesCallback = std::move(cb);
  }
  std::string CallGetRemoteLocation() override {
    calls.push_back("GetRemoteLocation");
    return "http://127.0.0.1:1/Zentra21/Linux/";
  }
  void CallStartLoad() override {
    calls.push_back("StartLoad");
    barAtStartLoad = progressSlider->value();
    textAtStartLoad = showText->text;
    if (useRealLoader) DownloadResUI::CallStartLoad();
  }
};

class DownloadResUITest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    BackendManager::IsFirstOpen = false;
    auto* root = engine::GameObject::Create("Loading");
    slider = engine::GameObject::Create("Slider")->AddComponent<engine::Slider>();
    text = engine::GameObject::Create("Text")->AddComponent<engine::Text>();
    loader = engine::GameObject::Create("LoadDll")->AddComponent<LoadDll>();
    loader->SetEnabled(false);  // its queue is looked at, not run
    ui = root->AddComponent<FakeScreen>();
    ui->progressSlider = slider;
    ui->showText = text;
    ui->loadDll = loader;
  }
  void TearDown() override {
    BackendManager::IsFirstOpen = false;
    engine::Application::SetInternetReachability(engine::NetworkReachability::ReachableViaLocalAreaNetwork);
    EngineFixture::TearDown();
  }

  // Steps frames of 0.125 s (exact in binary) until Login has run: Start runs in the first frame
  // (0.125 s), so Login is due at 0.225 s and runs in the frame at kLoginAt.
  void StepToLogin() {
    ASSERT_TRUE(
        StepUntil([&] { return ui->loadStep != NetworkCheckStep::waitLogin && ui->loadStep != NetworkCheckStep::none; },
                  10, 0.125));
  }
  // Steps frames of at most 0.125 s until the real time since start-up is exactly t.
  void StepTo(double t) {
    while (engine->realtimeSinceStartup() + 1e-9 < t) Step(std::min(0.125, t - engine->realtimeSinceStartup()));
  }
  // Signs in, answers no update and steps into the hand-over.
  void RunToHandOver() {
    StepToLogin();
    ui->loginSuccess();
    ui->noUpdate();
    Step(0.125);
  }

  engine::Slider* slider = nullptr;
  engine::Text* text = nullptr;
  LoadDll* loader = nullptr;
  FakeScreen* ui = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Sign-in and first open

TEST_F(DownloadResUITest, FirstStartSignsInRunsTheResourcePhaseAndHandsOverOnce) {
  Step(0.125);
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::waitLogin);
  Step(0.0625);
  EXPECT_TRUE(ui->calls.empty());
  Step(0.0625);
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::startLogin);
  EXPECT_TRUE(BackendManager::IsFirstOpen);
  EXPECT_EQ(ui->loginStartTime, static_cast<float>(kLoginAt));
  EXPECT_EQ(ui->calls, (std::vector<std::string>{"Login"}));

  ui->loginSuccess();
  EXPECT_TRUE(ui->loginResponed);
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::startUpdate);
  EXPECT_EQ(ui->calls,
            (std::vector<std::string>{"Login", "Track:LoginVelmora", "SetUpdateInfo", "SetCallBack", "Init"}));
  StepFrames(4, 0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 0);

  ui->noUpdate();
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::end);
  EXPECT_FALSE(ui->isDownloadingAssets);
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(DownloadResUI::PlayerPrefsSaveKey));
  Step(0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 1);
  EXPECT_EQ(ui->barAtStartLoad, 1.0f);
  EXPECT_EQ(ui->textAtStartLoad, "");
  EXPECT_TRUE(ui->isDownloadingAssets);
  EXPECT_TRUE(BackendManager::IsFirstOpen);  // stays true for this run
  engine::PlayerPrefs::Reload();             // saved, not only written
  EXPECT_EQ(engine::PlayerPrefs::GetInt(DownloadResUI::PlayerPrefsSaveKey, 0), 1);

  logs->Clear();
  StepFrames(3, 0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 1);
  EXPECT_EQ(logs->Count("Skipping Update - isDownloadingAssets is true, progressSlider.value: 1.000"), 3);
}

TEST_F(DownloadResUITest, ARunThatNeverHandsOverLeavesTheFirstOpenPreferenceUntouched) {
  StepToLogin();
  ui->loginSuccess();
  StepFrames(20, 0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 0);
  engine::PlayerPrefs::Reload();
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(DownloadResUI::PlayerPrefsSaveKey));
}

TEST_F(DownloadResUITest, AStartAfterAHandOverIsNotAFirstOpenAndWritesNothing) {
  engine::PlayerPrefs::SetInt(DownloadResUI::PlayerPrefsSaveKey, 1);
  engine::PlayerPrefs::Save();
  BackendManager::IsFirstOpen = true;
  RunToHandOver();
  EXPECT_FALSE(BackendManager::IsFirstOpen);
  EXPECT_EQ(ui->Count("StartLoad"), 1);
}

TEST_F(DownloadResUITest, TheRealHandOverQueuesTheLoaderAndLogsTheRemoteLocation) {
  ui->useRealLoader = true;
  RunToHandOver();
  EXPECT_EQ(loader->PendingActions(), 1u);
  EXPECT_TRUE(logs->Contains(LogType::Log, "http://127.0.0.1:1/Zentra21/Linux/"));
}

TEST_F(DownloadResUITest, FailedSignInMovesOnWithoutTheEvent) {
  StepToLogin();
  ui->loginFailed(service::ServiceError{});
  EXPECT_TRUE(ui->loginResponed);
  EXPECT_EQ(ui->calls, (std::vector<std::string>{"Login", "SetUpdateInfo", "SetCallBack", "Init"}));
  StepTo(8.0);
  EXPECT_EQ(ui->Count("SetUpdateInfo"), 1);
  EXPECT_FALSE(ui->timeout);
}

// Login runs at kLoginAt; times below are real time since start-up.
struct SignInTiming {
  const char* name;
  double answerAt;  // when the sign-in answers (< 0: never)
  double checkAt;   // the last frame stepped
  bool timedOut;
  bool eventSent;
};

class SignInTimingTest : public DownloadResUITest, public ::testing::WithParamInterface<SignInTiming> {};

TEST_P(SignInTimingTest, ExactlyOneOfAnswerAndTimeOutStartsTheResourcePhase) {
  const SignInTiming& c = GetParam();
  StepToLogin();
  if (c.answerAt >= 0) StepTo(c.answerAt);
  if (c.answerAt >= 0) ui->loginSuccess();
  StepTo(c.checkAt);
  EXPECT_EQ(ui->timeout, c.timedOut);
  EXPECT_EQ(ui->Count("SetUpdateInfo"), (c.answerAt >= 0 || c.timedOut) ? 1 : 0);
  EXPECT_EQ(ui->Count("Init"), ui->Count("SetUpdateInfo"));
  EXPECT_EQ(ui->Count("Track:LoginVelmora"), c.eventSent ? 1 : 0);
  // A late answer after a time-out only marks the answer.
  if (c.timedOut) {
    ui->loginSuccess();
    EXPECT_TRUE(ui->loginResponed);
    EXPECT_EQ(ui->Count("SetUpdateInfo"), 1);
    EXPECT_EQ(ui->Count("Track:LoginVelmora"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignInTimingTest,
    ::testing::Values(SignInTiming{"AnswerAfter5_9s", kLoginAt + 5.9, 9.0, false, true},
                      SignInTiming{"SilentAtExactly6s", -1, kLoginAt + 6.0, false, false},
                      SignInTiming{"SilentPast6s", -1, kLoginAt + 6.125, true, false},
                      SignInTiming{"AnswerAfterTimeOut", kLoginAt + 7.0, kLoginAt + 7.5, true, false}),
    [](const ::testing::TestParamInfo<SignInTiming>& param) { return std::string(param.param.name); });

TEST_F(DownloadResUITest, NoInternetSkipsTheSignInAndNeverTimesOut) {
  engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
  Step(0.125);
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::waitLogin);
  EXPECT_FLOAT_EQ(slider->value(), 0.05f);  // towards 0.2
  StepToLogin();
  EXPECT_EQ(ui->calls, (std::vector<std::string>{"SetUpdateInfo", "SetCallBack", "Init"}));
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::startUpdate);  // straight from waitLogin
  EXPECT_TRUE(ui->loginResponed);
  EXPECT_EQ(ui->loginStartTime, 0.0f);
  EXPECT_TRUE(BackendManager::IsFirstOpen);
  StepTo(12.0);
  EXPECT_GT(slider->value(), 0.4f);
  EXPECT_LT(slider->value(), 0.8f + 1e-6f);
  EXPECT_FALSE(ui->timeout);
  EXPECT_EQ(ui->Count("SetUpdateInfo"), 1);
}

TEST_F(DownloadResUITest, TheResourcePhaseWaitsForTheRemoteRootBeforeStarting) {
  ui->finishAtOnce = false;
  StepToLogin();
  ui->loginSuccess();
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::startLogin);
  EXPECT_EQ(ui->Count("Init"), 0);
  ui->pendingFinish.at(0)();
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::startUpdate);
  EXPECT_EQ(ui->Count("Init"), 1);
}

// ---------------------------------------------------------------------------------------------
// Downloads and the catalog fallbacks

TEST_F(DownloadResUITest, ACompletedDownloadLeadsToExactlyOneHandOverInTheNextFrame) {
  StepToLogin();
  ui->loginSuccess();
  ui->needUpdate(12345);
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::end);
  EXPECT_TRUE(ui->isDownloadingAssets);
  EXPECT_EQ(ui->Count("DownloadAsset"), 1);
  StepFrames(5, 0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 0);
  ui->completeDownload();
  EXPECT_FALSE(ui->isDownloadingAssets);
  EXPECT_EQ(ui->Count("StartLoad"), 0);
  Step(0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 1);
  StepFrames(5, 0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 1);
}

TEST_F(DownloadResUITest, AFailedDownloadFallsBackToTheBackupCatalog) {
  StepToLogin();
  ui->loginSuccess();
  ui->needUpdate(1);
  ui->downloadFailed();
  EXPECT_TRUE(logs->Contains(LogType::Warning, "[AAS] 下载失败 开始回退catalog版本"));
  EXPECT_EQ(ui->Count("SwitchBackToBakedCatalog"), 1);
  EXPECT_TRUE(ui->bakedLoadsCatalog);
  Step(0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 0);
  ui->bakedCallback(true);
  EXPECT_TRUE(logs->Contains(LogType::Warning, "[AAS] SwitchBackToBakedCatalog Succeeded"));
  EXPECT_EQ(ui->Count("SwitchBackToCatalogInResources"), 0);
  EXPECT_FALSE(ui->isDownloadingAssets);
  EXPECT_EQ(ui->loadStep, NetworkCheckStep::end);
  Step(0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 1);
}

TEST_F(DownloadResUITest, AFailedBackupRestoreFallsBackToTheShippedCatalog) {
  StepToLogin();
  ui->loginSuccess();
  ui->needUpdate(1);
  ui->downloadFailed();
  ui->bakedCallback(false);
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] SwitchBackToBakedCatalog Failed"));
  EXPECT_EQ(ui->Count("SwitchBackToCatalogInResources"), 1);
  EXPECT_TRUE(ui->isDownloadingAssets);
  Step(0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 0);
  ui->resourcesCallback();
  EXPECT_FALSE(ui->isDownloadingAssets);
  Step(0.125);
  EXPECT_EQ(ui->Count("StartLoad"), 1);
}

// ---------------------------------------------------------------------------------------------
// Progress text, speed and the bar

constexpr float kTotal = 4.0f * 1024 * 1024;  // 4 MiB

TEST_F(DownloadResUITest, ProgressReportsShowDoneTotalAndSpeed) {
  clock->Advance(0.125);  // no frame: the bar is left to the reports
  text->text = "before";
  ui->UpdateProgress(0.009f, kTotal);  // ignored entirely
  EXPECT_EQ(text->text, "before");
  EXPECT_EQ(slider->value(), 0.0f);
  EXPECT_EQ(ui->maxProgress, 0.0f);
  EXPECT_EQ(ui->lastProgress, 0.0f);
  EXPECT_EQ(ui->lastTime, -1.0f);

  ui->UpdateProgress(0.25f, kTotal);
  EXPECT_EQ(text->text, "1.00M/4.00M (0.00M/s)");
  EXPECT_EQ(slider->value(), 0.25f);
  EXPECT_EQ(ui->lastTime, 0.125f);  // real time reads the clock
  EXPECT_EQ(ui->lastProgress, 0.25f);

  clock->Advance(1.0);  // one second later: 1 MiB more
  ui->UpdateProgress(0.5f, kTotal);
  EXPECT_EQ(text->text, "2.00M/4.00M (1.00M/s)");

  ui->maxProgress = 0.8f;
  clock->Advance(0.5);
  ui->UpdateProgress(0.05f, kTotal);  // never shows less than the highest bar value so far
  EXPECT_EQ(text->text, "3.20M/4.00M (2.40M/s)");
  EXPECT_FLOAT_EQ(slider->value(), 0.8f);

  ui->UpdateProgress(0.9f, kTotal);  // same instant: no speed rather than a division by zero
  EXPECT_EQ(text->text, "3.60M/4.00M (0.00M/s)");

  clock->Advance(0.5);
  ui->UpdateProgress(1.0f, kTotal);
  EXPECT_EQ(text->text, "");
  EXPECT_EQ(slider->value(), 1.0f);
}

TEST_F(DownloadResUITest, ErrorsWhileShowingProgressAreDroppedSilently) {
  StepToLogin();
  ui->loginSuccess();
  slider->onValueChanged.AddListener([](float) { throw std::runtime_error("bar broke"); });
  logs->Clear();
  EXPECT_NO_THROW(ui->progress(0.5f, kTotal));
  EXPECT_TRUE(logs->messages().empty());
}

struct BarCase {
  const char* name;
  float maxValue;
  float start;
  NetworkCheckStep step;
  double dt;
  float expected;
};

class BarTest : public DownloadResUITest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarTest, EasesTowardsTheStepTarget) {
  const BarCase& c = GetParam();
  ui->finishAtOnce = false;
  StepToLogin();  // the sign-in never answers here
  slider->SetMaxValue(c.maxValue);
  slider->SetValue(c.start);
  ui->maxProgress = 0;
  ui->loadStep = c.step;
  Step(c.dt);
  EXPECT_FLOAT_EQ(slider->value(), c.expected);
  EXPECT_FLOAT_EQ(ui->maxProgress, c.start < c.expected ? c.expected : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BarTest,
    ::testing::Values(BarCase{"EasesWithTwiceTheFrameTime", 1, 0.0f, NetworkCheckStep::startLogin, 0.125, 0.1f},
                      BarCase{"LongFrameReachesTheTarget", 1, 0.1f, NetworkCheckStep::startUpdate, 0.75, 0.8f},
                      BarCase{"AboveTheTargetStays", 1, 0.5f, NetworkCheckStep::waitLogin, 0.125, 0.5f},
                      BarCase{"AboveOneIsPulledBack", 2, 1.5f, NetworkCheckStep::startLogin, 0.125, 1.0f},
                      BarCase{"UnknownStepHasTargetZero", 1, 0.3f, static_cast<NetworkCheckStep>(-1), 0.125, 0.3f}),
    [](const ::testing::TestParamInfo<BarCase>& param) { return std::string(param.param.name); });

}  // namespace
