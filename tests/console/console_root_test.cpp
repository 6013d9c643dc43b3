// Console root: the per-frame drain, frame statistics, expand and collapse, Android lines and
// screen-size changes.
#include "console/RuntimeConsole.h"

#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "console/LogMgr.h"
#include "console/PlatformMgr.h"
#include "console_test_support.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/RectTransform.h"

using namespace console_test;
using console::ConsoleLogType;
using console::RuntimeConsole;

namespace {

// Drives a built console scene frame by frame on a manual clock and checks what its root passes on
// to the views. Entries logged at any time wait in the root's log manager until a step drains
// them, stamped with the frame rate and heap figures held at that moment. Recording panels are
// swapped in where a test must see those deliveries. Platform, plugin class and scene options have
// to be set before the build, because the plugin is created and started during it.
class RuntimeConsoleTest : public ConsoleFixture {
 protected:
  // A root with recording panels and, optionally, no badge.
  void BuildRecording(bool withMini, console::ConsoleSceneOptions options = {}) {
    // The scene is built first and its panels replaced afterwards. Nothing is lost in between,
    // since entries reach a panel only when a later step drains them.
    Build(options);
    all = engine::GameObject::Create("RecordingAll")->AddComponent<RecordingAll>();
    bottom = engine::GameObject::Create("RecordingBottom")->AddComponent<RecordingBottom>();
    root->consoleAll = all;
    root->consoleBottom = bottom;
    if (!withMini) {
      // Both pointers are cleared, so the root runs without a badge and the fixture keeps no
      // pointer to one the root has dropped.
      root->consoleMini = nullptr;
      mini = nullptr;
    }
  }
  // Set by BuildRecording only; both stay null in tests that call Build directly.
  RecordingAll* all = nullptr;
  RecordingBottom* bottom = nullptr;
};

TEST_F(RuntimeConsoleTest, SceneIsWiredAndStartsCollapsed) {
  Build();
  EXPECT_EQ(RuntimeConsole::instance.get(), root);
  // The object name is also an address: the plugin's bridge messages are sent to "RuntimeConsole",
  // so renaming the object would cut them off.
  EXPECT_EQ(root->gameObject()->name, "RuntimeConsole");
  ASSERT_NE(root->logMgr(), nullptr);
  ASSERT_TRUE(root->consoleMini && root->consoleAll && root->consoleBottom && root->consoleInfo);
  EXPECT_TRUE(root->consoleMini->gameObject()->activeSelf());
  EXPECT_FALSE(root->consoleAll->gameObject()->activeSelf());
  EXPECT_FALSE(root->consoleBottom->gameObject()->activeSelf());
  EXPECT_FALSE(root->consoleInfo->gameObject()->activeSelf());
  // Survives scene changes.
  engine->LoadScene("Game");
  Step();
  EXPECT_EQ(RuntimeConsole::instance.get(), root);
}

TEST_F(RuntimeConsoleTest, DrainsOncePerFrameStampingTheLastFigures) {
  BuildRecording(true);
  engine::Debug::Log("before the first frame");
  // Joining before the step fixes the order of the two entries, so the warning is certain to be
  // second.
  std::thread([] { engine::Debug::LogWarning("from a thread"); }).join();
  EXPECT_TRUE(all->got.empty());  // nothing reaches a view before the drain
  Step(0.1);
  ASSERT_EQ(all->got.size(), 2u);
  EXPECT_EQ(all->got[0].log->condition, "before the first frame");
  EXPECT_EQ(all->got[0].log->index, 0);
  EXPECT_EQ(all->got[1].log->type, ConsoleLogType::Warning);
  // Drained in the first frame: no FPS window has ended and no heap figure has been taken.
  EXPECT_EQ(all->got[0].fps, 0);
  EXPECT_EQ(all->got[0].mono, 0.0f);
  EXPECT_EQ(mini->logCount(), 1);
  EXPECT_EQ(mini->warringCount(), 1);

  // The heap figure is refreshed after the drain within a frame, so the next frame's entry must
  // carry exactly this value.
  float monoOfFirstFrame = root->mono();
  engine::Debug::Log("second frame");
  Step(0.1);
  ASSERT_EQ(all->got.size(), 3u);
  EXPECT_EQ(all->got[2].mono, monoOfFirstFrame);
  // Two plain entries so far; the warning went to its own counter.
  EXPECT_EQ(mini->txtLog->text, "2");
}

TEST_F(RuntimeConsoleTest, FpsWindowNeedsMoreThanAQuarterSecond) {
  BuildRecording(false);
  Step(1.0);  // first step only starts the measurement
  EXPECT_EQ(root->fps(), 0);
  // 0.125 is exact in binary, so the two steps add up to exactly 0.25 and really test the strict
  // comparison.
  Step(0.125);
  Step(0.125);  // exactly 0.25 s: not yet
  EXPECT_EQ(root->fps(), 0);
  Step(0.0625);  // 3 frames in 0.3125 s
  // 3 / 0.3125 is 9.6, and the fraction is cut off, not rounded.
  EXPECT_EQ(root->fps(), 9);

  // 15 frames in a window that ends after 0.26 s: 57.69 truncated.
  for (int i = 0; i < 14; ++i) Step(0.0125);
  // 14 steps of 0.0125 make 0.175 s, still inside the window, so the old figure stands until the
  // next step brings it to 0.26 s.
  EXPECT_EQ(root->fps(), 9);
  Step(0.085);
  EXPECT_EQ(root->fps(), 57);

  // Entries drained now carry the figure of the previous refresh.
  engine::Debug::Log("stamped");
  Step(0.01);
  ASSERT_FALSE(all->got.empty());
  EXPECT_EQ(all->got.back().fps, 57);
}

TEST_F(RuntimeConsoleTest, BadgeShowsTimeHeapAndFps) {
  Build();
  Step(1.0);
  EXPECT_EQ(mini->txtTime->text, "Time: 1.0");
  EXPECT_EQ(mini->txtMono->text.rfind("Mono: ", 0), 0u);
  // The heap size differs from run to run, so the text is compared with the root's own figure, at
  // one decimal.
  EXPECT_EQ(mini->txtMono->text, fmt::format("Mono: {:.1f}", root->mono()));
  EXPECT_EQ(mini->txtFps->text, "FPS: 0");
  StepFrames(6, 0.05);  // 6 frames in 0.3 s
  EXPECT_EQ(mini->txtFps->text, "FPS: 20");
  engine->timeScale = 0;  // real time: unaffected
  // The clock text adds up unscaled steps: 1.0 + 0.3 + 0.3 gives 1.6 even though the last step ran
  // at time scale 0.
  Step(0.3);
  EXPECT_EQ(mini->txtTime->text, "Time: 1.6");
}

TEST_F(RuntimeConsoleTest, ShowAndHideSwitchTheViews) {
  Build();
  Step();
  root->ShowConsoleAll();
  EXPECT_FALSE(root->consoleMini->gameObject()->activeSelf());
  EXPECT_TRUE(root->consoleAll->gameObject()->activeSelf());
  EXPECT_TRUE(root->consoleBottom->gameObject()->activeSelf());
  // Opened by hand, as showing the console does not open it; this makes the later check on hiding
  // meaningful.
  root->consoleInfo->SetActive(true);
  root->HideConsoleAll();
  EXPECT_TRUE(root->consoleMini->gameObject()->activeSelf());
  EXPECT_FALSE(root->consoleAll->gameObject()->activeSelf());
  EXPECT_FALSE(root->consoleBottom->gameObject()->activeSelf());
  EXPECT_TRUE(root->consoleInfo->gameObject()->activeSelf());  // not touched
}

TEST_F(RuntimeConsoleTest, AndroidLinesArriveThroughTheRootsMessage) {
  FakePlugin plugin;
  // The lines must be filled in before the build, because the fake sends them as soon as start is
  // called.
  plugin.lines = {"I/Plugin: one", "W/Plugin: two"};
  plugin.Register();
  engine::Application::SetPlatform(engine::RuntimePlatform::Android);
  BuildRecording(true);
  ASSERT_NE(root->logMgr()->platformMgr(), nullptr);
  EXPECT_EQ(plugin.constructed, 1);
  // Building the root alone starts the plugin, once and with no argument.
  EXPECT_EQ(plugin.calls, (std::vector<std::string>{"start()"}));

  Step();  // the plugin's messages reach the root (posted from its thread)
  Step();  // and are drained
  ASSERT_EQ(all->got.size(), 2u);
  EXPECT_EQ(all->got[0].log->condition, "I/Plugin: one");
  EXPECT_EQ(all->got[0].log->type, ConsoleLogType::Android);
  EXPECT_EQ(all->got[0].log->stackTrace, "");
  EXPECT_EQ(root->logMgr()->allAndroid(), 2);
  EXPECT_EQ(mini->txtAndroid->text, "2");
}

TEST_F(RuntimeConsoleTest, AndroidLogOffMeansNoPluginAndNoLines) {
  FakePlugin plugin;
  plugin.Register();
  engine::Application::SetPlatform(engine::RuntimePlatform::Android);
  console::ConsoleSceneOptions options;
  options.receiveAndroidLog = false;
  BuildRecording(true, options);
  EXPECT_EQ(root->logMgr()->platformMgr(), nullptr);
  EXPECT_EQ(plugin.constructed, 0);
  // Tries both ways in, through the bridge and by a direct call; each must be dropped when the
  // option is off.
  android::Bridge::SendMessage("RuntimeConsole", "OnMessage", "ignored");
  root->OnMessage("ignored too");
  // Two frames, because a bridge message needs one to arrive and another to be drained; after a
  // single frame an empty result would prove little.
  StepFrames(2);
  EXPECT_TRUE(all->got.empty());
  EXPECT_EQ(root->logMgr()->allAndroid(), 0);
}

TEST_F(RuntimeConsoleTest, PluginCallsAndAMissingPlugin) {
  FakePlugin plugin;
  plugin.Register();
  engine::Application::SetPlatform(engine::RuntimePlatform::Android);
  console::PlatformMgr mgr;
  mgr.Init();
  mgr.Stop();
  mgr.TestLog();
  mgr.TestWarring();
  mgr.TestError();
  // The first entry is start(), so constructing the manager calls no plugin method; that begins
  // with Init.
  EXPECT_EQ(plugin.calls, (std::vector<std::string>{"start()", "stop()", "log(TestLogllll)", "warring(TestWarringllll)",
                                                    "error(TestErrorllll)"}));

  // With the class gone, construction logs a warning and leaves a null object, which later calls
  // must tolerate.
  android::Bridge::ClearClasses();
  console::PlatformMgr missing;
  EXPECT_EQ(missing.androidObj(), nullptr);
  EXPECT_TRUE(logs->Contains(engine::LogType::Warning, "Android log plugin unavailable"));
  missing.Init();  // does nothing
  missing.TestLog();

  engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
  // Registered again so that the platform is the only reason left for the null object.
  plugin.Register();
  console::PlatformMgr desktop;  // not Android: no plugin object
  EXPECT_EQ(desktop.androidObj(), nullptr);
}

TEST_F(RuntimeConsoleTest, PluginFaultIsLoggedNotThrown) {
  android::ClassDefinition def;
  // The object is created without methods, so construction succeeds and the failure comes only
  // with the call to start.
  def.construct = [](const android::Args&) {
    return std::make_shared<android::ScriptedObject>(console::PlatformMgr::kPluginClass,
                                                     std::map<std::string, android::ScriptedObject::Method>{});
  };
  android::Bridge::RegisterClass(console::PlatformMgr::kPluginClass, def);
  engine::Application::SetPlatform(engine::RuntimePlatform::Android);
  console::PlatformMgr mgr;
  ASSERT_NE(mgr.androidObj(), nullptr);
  EXPECT_NO_THROW(mgr.Init());
  EXPECT_TRUE(logs->Contains(engine::LogType::Warning, "call start failed"));
}

TEST_F(RuntimeConsoleTest, ScreenChangeSnapsOnlyAnActiveBadgeAndAdjustsOnlyWithNotch) {
  BuildRecording(true);
  // Six seconds of frames, long enough for the badge to come to rest before its position is taken
  // as the reference.
  StepFrames(120, 0.05);  // first snap done
  engine::Vector3 settled = mini->transform()->localPosition;
  // With the origin at the centre, half the canvas less half the badge: 540 - 90 = 450.
  EXPECT_FLOAT_EQ(settled.x, 450);  // right edge of a 1080-wide canvas, badge 180 wide

  root->ShowConsoleAll();  // badge inactive
  engine::Screen::SetResolution(1920, 1080);
  StepFrames(10, 0.05);
  EXPECT_EQ(mini->transform()->localPosition, settled);
  EXPECT_EQ(bottom->adjusts, 0);  // notchSupport off

  root->notchSupport = true;
  // The badge has to be active again before the size changes, or the change would pass it by as
  // above.
  root->HideConsoleAll();
  engine::Screen::SetResolution(1080, 1920);
  // Checked before any step: the adjustment happens within the resolution change itself, and
  // although the bottom panel is hidden.
  EXPECT_EQ(bottom->adjusts, 1);
  StepFrames(10, 0.05);
  EXPECT_FLOAT_EQ(mini->canvasSize().x, 1080);
  EXPECT_FLOAT_EQ(mini->transform()->localPosition.x, 450);
}

TEST_F(RuntimeConsoleTest, TypeIcons) {
  Build();
  auto& img = *engine::GameObject::Create("icon")->AddComponent<engine::Image>();
  struct Case {
    // A plain int, so that values outside the enum can be listed and cast at the call.
    int type;
    std::string sprite;
  };
  // Order matters, as one image is used throughout: 6 and -1 follow 5, so an untouched sprite
  // still reads "console_android".
  const Case cases[] = {{3, "console_log"},     {2, "console_warring"}, {0, "console_error"},
                        {1, "console_error"},   {4, "console_error"},   {5, "console_android"},
                        {6, "console_android"}, {-1, "console_android"}};  // out of range: unchanged
  for (const auto& c : cases) {
    root->SetTypeIcon(&img, static_cast<ConsoleLogType>(c.type));
    EXPECT_EQ(img.sprite, c.sprite) << c.type;
  }
}

}  // namespace
