// Mini badge: counters, tints, layout, snap rules and ties, the move-and-fade routine, dragging
// and tapping.
#include "console/ConsoleMini.h"

#include <cmath>

#include <gtest/gtest.h>

#include "console/LogMgr.h"
#include "console_test_support.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/Engine.h"
#include "platform/engine/PointerInput.h"
#include "platform/engine/RectTransform.h"

using namespace console_test;
using console::ConsoleLogType;
using engine::Vector2;

namespace {

class ConsoleMiniTest : public ConsoleFixture {
 protected:
  // A built console whose badge has run its first activation and finished its first move.
  void BuildStarted(console::ConsoleSceneOptions options = {}) {
    Build(options);
    bottom = engine::GameObject::Create("RecordingBottom")->AddComponent<RecordingBottom>();
    root->consoleBottom = bottom;
    StepFrames(5, 0.0625);
  }
  Vector2 Centre() const { return {mini->transform()->localPosition.x, mini->transform()->localPosition.y}; }
  void Place(Vector2 p) { mini->transform()->localPosition = engine::Vector3{p.x, p.y, 0}; }
  float Alpha() const { return mini->canvasGroup()->alpha; }
  RecordingBottom* bottom = nullptr;
};

TEST_F(ConsoleMiniTest, CountersStopAt999) {
  BuildStarted();
  for (int i = 0; i < 998; ++i) mini->AddLog(ConsoleLogType::Warning);
  EXPECT_EQ(mini->txtWarring->text, "998");
  mini->AddLog(ConsoleLogType::Warning);
  EXPECT_EQ(mini->txtWarring->text, "999");
  for (int i = 0; i < 500; ++i) mini->AddLog(ConsoleLogType::Warning);
  EXPECT_EQ(mini->txtWarring->text, "999");
  EXPECT_EQ(mini->warringCount(), 1499);
  EXPECT_EQ(mini->txtLog->text, "0");
}

TEST_F(ConsoleMiniTest, CountersAndTintsByType) {
  BuildStarted();
  struct Case {
    ConsoleLogType type;
    int log, warring, error, android;
    engine::Color console::ConsoleMini::*tint;
  };
  using M = console::ConsoleMini;
  // Applied in order: the tint is that of the most serious category seen so far.
  const Case cases[] = {
      {ConsoleLogType::Log, 1, 0, 0, 0, &M::colLog},
      {ConsoleLogType::Warning, 1, 1, 0, 0, &M::colWarring},
      {ConsoleLogType::Android, 1, 1, 0, 1, &M::colAndroid},
      {ConsoleLogType::Log, 2, 1, 0, 1, &M::colAndroid},
      {ConsoleLogType::Assert, 2, 1, 1, 1, &M::colError},
      {ConsoleLogType::Log, 3, 1, 1, 1, &M::colError},
      {ConsoleLogType::Exception, 3, 1, 2, 1, &M::colError},
      {ConsoleLogType::Error, 3, 1, 3, 1, &M::colError},
      {static_cast<ConsoleLogType>(9), 3, 1, 3, 1, &M::colError},  // raises nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    mini->AddLog(c.type);
    EXPECT_EQ(mini->txtLog->text, std::to_string(c.log));
    EXPECT_EQ(mini->txtWarring->text, std::to_string(c.warring));
    EXPECT_EQ(mini->txtError->text, std::to_string(c.error));
    EXPECT_EQ(mini->txtAndroid->text, std::to_string(c.android));
    EXPECT_EQ(mini->imgLogBg->color, mini->*c.tint);
  }
}

TEST_F(ConsoleMiniTest, ClearKeepsTintAndExpandCollapseResetsIt) {
  BuildStarted();
  engine::Debug::LogError("boom");
  engine::Debug::Log("info");
  Step();
  EXPECT_EQ(mini->txtError->text, "1");
  EXPECT_EQ(mini->imgLogBg->color, mini->colError);
  root->logMgr()->ClearLog();  // the collector clears the badge's counters too
  for (auto* t : {mini->txtLog.get(), mini->txtWarring.get(), mini->txtError.get(), mini->txtAndroid.get()})
    EXPECT_EQ(t->text, "0");
  EXPECT_EQ(mini->errorCount(), 0);
  EXPECT_EQ(mini->imgLogBg->color, mini->colError);
  root->ShowConsoleAll();
  root->HideConsoleAll();
  EXPECT_EQ(mini->imgLogBg->color, mini->colNormal);
}

TEST_F(ConsoleMiniTest, AndroidLineAndSpacingFollowTheRootSetting) {
  BuildStarted();
  EXPECT_TRUE(mini->goAndroid->activeSelf());
  EXPECT_FLOAT_EQ(mini->layoutGroup->spacing, 1.5f);
  EXPECT_EQ(mini->txtVersion->text, "Ver: 1.0.0");
  EXPECT_EQ(mini->canvasSize(), Vector2(1080, 1920));
}

TEST_F(ConsoleMiniTest, WithoutAndroidLogTheLineIsHidden) {
  console::ConsoleSceneOptions options;
  options.receiveAndroidLog = false;
  BuildStarted(options);
  EXPECT_FALSE(mini->goAndroid->activeSelf());
  EXPECT_FLOAT_EQ(mini->layoutGroup->spacing, 5.0f);
}

TEST_F(ConsoleMiniTest, SnapRulesAndTies) {
  BuildStarted();
  // The badge is 180 x 168: half size (90, 84).
  struct Case {
    const char* name;
    int width, height;
    Vector2 from, to;
  };
  const Case cases[] = {
      {"near left", 1080, 1920, {-400, 100}, {-450, 100}},
      {"near right", 1080, 1920, {400, -100}, {450, -100}},
      {"near top", 1080, 1920, {0, 800}, {0, 876}},
      {"near bottom", 1080, 1920, {100, -850}, {100, -876}},
      {"left equals right: right edge", 1080, 1920, {0, 0}, {450, 0}},
      {"equal minima: vertical", 1080, 1920, {-300, -720}, {-300, -876}},
      {"bottom equals top: top edge", 1920, 1080, {0, 0}, {0, 456}},
      {"corner: one axis only, not clamped", 1080, 1920, {-500, 900}, {-450, 900}},
      {"beyond the edge stays beyond", 1080, 1920, {-600, 1000}, {-450, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::Screen::SetResolution(c.width, c.height);
    StepFrames(5, 0.0625);
    Place(c.from);
    mini->MoveToPos();
    StepFrames(5, 0.0625);
    EXPECT_FLOAT_EQ(Centre().x, c.to.x);
    EXPECT_FLOAT_EQ(Centre().y, c.to.y);
  }
}

TEST_F(ConsoleMiniTest, MoveIsLinearOverAFifthOfASecondThenFades) {
  BuildStarted();
  Place({-400, 100});
  mini->canvasGroup()->alpha = 1;
  engine->timeScale = 0;  // the move runs on real time
  mini->MoveToPos();      // runs at once with the last frame time, 0.0625 s: progress 0.3125
  EXPECT_FLOAT_EQ(Centre().x, -400 - 50 * 0.3125f);
  Step(0.0625);
  EXPECT_FLOAT_EQ(Centre().x, -400 - 50 * 0.625f);
  Step(0.0625);
  EXPECT_FLOAT_EQ(Centre().x, -400 - 50 * 0.9375f);
  Step(0.0625);
  EXPECT_FLOAT_EQ(Centre().x, -450);  // clamped at the target
  EXPECT_FLOAT_EQ(Centre().y, 100);

  // The 3 s wait is game time: nothing fades while the game is paused.
  StepFrames(10, 0.5);
  EXPECT_FLOAT_EQ(Alpha(), 1);
  engine->timeScale = 1;
  StepFrames(5, 0.5);  // 2.5 s
  EXPECT_FLOAT_EQ(Alpha(), 1);
  StepFrames(2, 0.5);  // the wait ends; one step per frame from then on
  float a = Alpha();
  EXPECT_LT(a, 1.0f);
  EXPECT_GE(a, 0.97f - 1e-5f);
  Step(0.5);
  EXPECT_NEAR(Alpha(), a - 0.01f, 1e-5f);
  StepFrames(100, 0.016);
  EXPECT_LE(Alpha(), 0.4f);
  EXPECT_GT(Alpha(), 0.389f);
  float settled = Alpha();
  StepFrames(20, 0.016);
  EXPECT_EQ(Alpha(), settled);
}

TEST_F(ConsoleMiniTest, NewSnapStopsTheRunningMove) {
  BuildStarted();
  Place({-400, 100});
  mini->MoveToPos();
  engine::Coroutine first = mini->moveRoutine();
  Place({400, -100});
  mini->MoveToPos();
  EXPECT_TRUE(first.IsDone());
  StepFrames(5, 0.0625);
  EXPECT_FLOAT_EQ(Centre().x, 450);
  EXPECT_FLOAT_EQ(Centre().y, -100);
}

TEST_F(ConsoleMiniTest, DragMovesTheBadgeAndTapDuringDragIsIgnored) {
  BuildStarted();
  engine::PointerDrag drag = engine::PointerInput::BeginDrag(mini->gameObject(), {1000, 1200});
  EXPECT_TRUE(mini->isDrag());
  EXPECT_FLOAT_EQ(Alpha(), 1);
  drag.MoveTo({100, 1800});  // screen point: canvas origin at (540, 960)
  EXPECT_FLOAT_EQ(Centre().x, -440);
  EXPECT_FLOAT_EQ(Centre().y, 840);
  drag.MoveTo({-200, 2000});  // off screen: not kept on it while dragged
  EXPECT_FLOAT_EQ(Centre().x, -740);

  engine::PointerInput::Tap(mini->gameObject(), {-200, 2000});
  EXPECT_TRUE(mini->gameObject()->activeSelf());  // not expanded
  EXPECT_FALSE(root->consoleAll->gameObject()->activeSelf());
  EXPECT_EQ(bottom->adjusts, 0);

  drag.MoveTo({100, 1800});
  drag.End({100, 1800});
  EXPECT_FALSE(mini->isDrag());
  StepFrames(5, 0.0625);
  // Nearer the left (100) than the top (120): snaps sideways only.
  EXPECT_FLOAT_EQ(Centre().x, -450);
  EXPECT_FLOAT_EQ(Centre().y, 840);
}

TEST_F(ConsoleMiniTest, TapExpandsAndAdjustsTheBottomPanel) {
  BuildStarted();
  engine::PointerInput::Tap(root->consoleMini->txtFps->gameObject(), {1000, 1200});  // on a label
  EXPECT_FALSE(mini->gameObject()->activeSelf());
  EXPECT_TRUE(root->consoleAll->gameObject()->activeSelf());
  EXPECT_EQ(bottom->adjusts, 1);
}

}  // namespace
