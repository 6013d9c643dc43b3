// Bottom panel: the detail area's text, copy and close, the unsafe-top-band inset and the two
// drag handles.
#include "console/ConsoleBottom.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "console/BottomExt.h"
#include "console/BottomMove.h"
#include "console/ConsoleAll.h"
#include "console/LogCache.h"
#include "console/LogView.h"
#include "console/looplist/LoopListMini.h"
#include "console_test_support.h"
#include "platform/engine/PointerInput.h"
#include "platform/engine/RectTransform.h"

using namespace console_test;
using console::ConsoleLogType;
using console::Log;
using console::LogCache;
using engine::RectTransform;

namespace {

class ConsoleBottomTest : public ConsoleFixture {
 protected:
  void Open(console::ConsoleSceneOptions options = {}) {
    Build(options);
    bottom = root->consoleBottom.get();
    Step();
    root->ShowConsoleAll();
    Step();
  }
  std::shared_ptr<LogCache> Record(const std::string& condition, const std::string& trace, ConsoleLogType type) {
    return std::make_shared<LogCache>(std::make_shared<const Log>(condition, trace, type, 3), 0, 42, 3.14f);
  }
  console::ConsoleBottom* bottom = nullptr;
};

TEST_F(ConsoleBottomTest, DetailShowsTheRecordsFields) {
  Open();
  engine->LoadScene("Level2");
  auto record = Record("Boom", "at Foo()\nat Bar()", ConsoleLogType::Assert);
  record->time = 12.3456f;
  bottom->ShowFullLog(record);
  EXPECT_TRUE(bottom->goLogFull->activeSelf());
  EXPECT_EQ(bottom->txtContent->text, "<b>Boom</b>\n<size=12>at Foo()\nat Bar()</size>");
  EXPECT_EQ(bottom->txtScene->text, "Level2");
  EXPECT_EQ(bottom->txtTime->text, "12.35");
  EXPECT_EQ(bottom->txtMono->text, "3.1");
  EXPECT_EQ(bottom->txtFps->text, "42");
  EXPECT_EQ(bottom->imgLogType->sprite, "console_error");

  // An empty trace: the bold message, then an empty line at size 12.
  bottom->ShowFullLog(Record("plain", "", ConsoleLogType::Log));
  EXPECT_EQ(bottom->txtContent->text, "<b>plain</b>\n<size=12></size>");
  EXPECT_EQ(bottom->imgLogType->sprite, "console_log");
}

TEST_F(ConsoleBottomTest, RecordTakesSceneAndTimeAtCreation) {
  Open();
  Step(2.5);
  auto record = Record("x", "", ConsoleLogType::Log);
  EXPECT_EQ(record->scene, "Boot");
  EXPECT_FLOAT_EQ(record->time, engine::Time::realtimeSinceStartup());
  EXPECT_EQ(record->fps, 42);
  EXPECT_FALSE(record->isFull);
}

TEST_F(ConsoleBottomTest, CopyPutsTheLastOpenedEntryOnTheClipboard) {
  Open();
  engine::Application::SetClipboard("before");
  bottom->btnCopy->Press();  // nothing opened since start: nothing
  EXPECT_EQ(engine::Application::clipboard(), "before");
  bottom->ShowFullLog(Record("message", "trace line", ConsoleLogType::Error));
  bottom->btnCopy->Press();
  EXPECT_EQ(engine::Application::clipboard(), "message\ntrace line");
  // Closed: the last opened record is still copied.
  bottom->ShowFullLog(Record("only message", "", ConsoleLogType::Log));
  bottom->btnClose->Press();
  EXPECT_FALSE(bottom->goLogFull->activeSelf());
  ASSERT_TRUE(bottom->logCache());
  engine::Application::SetClipboard("");
  bottom->btnCopy->Press();
  EXPECT_EQ(engine::Application::clipboard(), "only message\n");
}

TEST_F(ConsoleBottomTest, CloseUnmarksTheOpenedRowThroughThePanel) {
  Open();
  console::ConsoleAll* all = root->consoleAll.get();
  all->AddLog(std::make_shared<const Log>("a", "", ConsoleLogType::Log, 0), 1, 1);
  all->ShowFullLog(nullptr, 0);
  ASSERT_TRUE(all->allLogCache()[0]->isFull);
  bottom->OnClickClose();
  EXPECT_FALSE(all->allLogCache()[0]->isFull);
  EXPECT_EQ(all->selectLogIndex(), -1);
  EXPECT_FALSE(bottom->goLogFull->activeSelf());
  EXPECT_EQ(bottom->logCache(), all->allLogCache()[0]);  // kept
}

struct NotchCase {
  bool notchSupport;
  int screenHeight;
  float safeTop;
  float container;
  float inset;  // 0: unchanged
};

TEST_F(ConsoleBottomTest, NotchInsetMovesTheContainerBelowTheBand) {
  const NotchCase cases[] = {
      {true, 2400, 2320, 1200, 40},  // 80 of 2400 pixels, a 1200-unit container
      {true, 1920, 1824, 1920, 96},  // 5 %
      {false, 2400, 2320, 1200, 0},  // switched off
      {true, 2400, 2400, 1200, 0},   // the safe area reaches the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.notchSupport << " " << c.screenHeight << " " << c.safeTop);
    console::ConsoleSceneOptions options;
    options.notchSupport = c.notchSupport;
    Open(options);
    engine::Screen::SetResolution(1080, c.screenHeight, engine::Rect(0, 0, 1080, c.safeTop));
    // A container stretched over a parent of the case's height, hung from its top edge.
    auto* outer = engine::GameObject::CreateWith<RectTransform>("Outer");
    static_cast<RectTransform*>(outer->transform())->SetSizeDelta({500, c.container});
    auto* go = engine::GameObject::CreateWith<RectTransform>("Container");
    go->transform()->SetParent(outer->transform());
    auto* rt = static_cast<RectTransform*>(go->transform());
    rt->SetAnchors({0, 0}, {1, 1});
    rt->SetPivot({0.5f, 1});
    rt->SetSizeDelta({0, 0});
    rt->SetAnchoredPosition({0, 0});
    ASSERT_EQ(rt->rect().height, c.container);
    bottom->parentRect = rt;
    bottom->AdjustScreen();
    bottom->AdjustScreen();  // repeated calls (each screen-size change) keep the same inset
    bottom->AdjustScreen();
    if (c.inset == 0) {
      EXPECT_EQ(rt->anchoredPosition(), (engine::Vector2{0, 0}));
      EXPECT_EQ(rt->sizeDelta(), (engine::Vector2{0, 0}));
    } else {
      EXPECT_FLOAT_EQ(console::NotchInset(c.container), c.inset);
      EXPECT_FLOAT_EQ(rt->anchoredPosition().y, -c.inset);
      EXPECT_FLOAT_EQ(rt->sizeDelta().y, -c.inset);
      // The top edge drops by the inset, the bottom edge stays.
      EXPECT_FLOAT_EQ(rt->rect().height, c.container - c.inset);
    }
    engine->DestroyImmediate(root->gameObject());
    engine->DestroyImmediate(outer);
  }
}

TEST_F(ConsoleBottomTest, SceneContainerDropsBelowTheBandOnAScreenChange) {
  console::ConsoleSceneOptions options;
  options.notchSupport = true;
  Open(options);
  auto* panels = bottom->parentRect.get();
  engine::Screen::SetResolution(1080, 2400, engine::Rect(0, 0, 1080, 2320));
  Step();
  // Top edge 80 pixels down, bottom edge where it was.
  EXPECT_FLOAT_EQ(panels->anchoredPosition().y, -80);
  EXPECT_FLOAT_EQ(panels->rect().height, 2400 - 80);
  // Later adjustments (a tap on the badge, further screen changes) do not drift.
  for (int i = 0; i < 3; ++i) bottom->AdjustScreen();
  EXPECT_FLOAT_EQ(panels->anchoredPosition().y, -80);
  EXPECT_FLOAT_EQ(panels->rect().height, 2400 - 80);
}

TEST_F(ConsoleBottomTest, ResizeHandleGrowsDownAndTapRestores) {
  console::ConsoleSceneOptions options;
  options.notchSupport = true;
  Open(options);
  auto* ext = bottom->gameObject()->GetComponentInChildren<console::BottomExt>();
  ASSERT_NE(ext, nullptr);
  RectTransform* panel = ext->rect.get();
  float h0 = panel->rect().height;
  // The drag starts on the handle; its reference point is the handle's position in the panel's
  // space (the panel's pivot is at its top centre, the screen's point (540, 1920)), the space of
  // the pointer positions, so the first move changes the height by exactly the distance moved.
  engine::Vector3 handle = ext->extRect->position();
  engine::Vector2 start{handle.x - 540, handle.y - 1920};
  ASSERT_NE(start, (engine::Vector2{ext->extRect->localPosition.x, ext->extRect->localPosition.y}));
  engine::PointerDrag drag = engine::PointerInput::BeginDrag(ext->gameObject(), {handle.x, handle.y});
  EXPECT_TRUE(ext->isDrag());
  EXPECT_EQ(ext->startPos(), start);
  drag.MoveTo({handle.x, handle.y - 100});
  EXPECT_FLOAT_EQ(panel->rect().height, h0 + 100);
  drag.MoveTo({handle.x + 15, handle.y - 60});
  EXPECT_FLOAT_EQ(panel->rect().height, h0 + 60);
  // A tap during a drag is ignored.
  engine::PointerInput::Tap(ext->gameObject(), {0, 0});
  EXPECT_FLOAT_EQ(panel->rect().height, h0 + 60);
  drag.End();
  EXPECT_FALSE(ext->isDrag());
  EXPECT_EQ(ext->startPos(), (engine::Vector2{0, 0}));

  // A tap stretches it over its parent, then drops its top below the band.
  engine::Screen::SetResolution(1080, 2400, engine::Rect(0, 0, 1080, 2320));
  ext->moveRect->SetOffsetMin({10, ext->moveRect->offsetMin().y});  // side offsets survive a tap
  engine::PointerInput::Tap(ext->gameObject(), {0, 0});
  EXPECT_EQ(ext->moveRect->anchorMin(), (engine::Vector2{0, 0}));
  EXPECT_EQ(ext->moveRect->anchorMax(), (engine::Vector2{1, 1}));
  EXPECT_NEAR(ext->moveRect->offsetMin().x, 10, 1e-3);
  EXPECT_NEAR(ext->moveRect->offsetMin().y, 0, 1e-3);
  float full = 2400;
  EXPECT_NEAR(ext->moveRect->offsetMax().y, -(80.0f / 2400.0f) * full, 1e-3);
  // Adjusting again keeps the same inset.
  ext->AdjustScreen();
  ext->AdjustScreen();
  EXPECT_NEAR(ext->moveRect->offsetMax().y, -80, 1e-3);
  EXPECT_NEAR(ext->moveRect->rect().height, full - 80, 1e-3);
}

TEST_F(ConsoleBottomTest, MoveHandleMovesWithThePointerAndTapRestores) {
  Open();
  auto* recording = engine::GameObject::Create("RecordingBottom")->AddComponent<RecordingBottom>();
  root->consoleBottom = recording;
  auto* move = bottom->gameObject()->GetComponentInChildren<console::BottomMove>();
  ASSERT_NE(move, nullptr);
  RectTransform* panel = move->moveRect.get();
  engine::Vector3 before = panel->localPosition;
  engine::Vector3 handle = move->startRect->position();
  engine::PointerDrag drag = engine::PointerInput::BeginDrag(move->gameObject(), {handle.x, handle.y});
  EXPECT_TRUE(move->isDrag());
  drag.MoveTo({handle.x + 30, handle.y - 200});
  drag.MoveTo({handle.x + 50, handle.y - 250});
  EXPECT_FLOAT_EQ(panel->localPosition.x, before.x + 50);
  EXPECT_FLOAT_EQ(panel->localPosition.y, before.y - 250);
  EXPECT_EQ(panel->localPosition.z, before.z);
  engine::PointerInput::Tap(move->gameObject(), {0, 0});  // ignored during the drag
  EXPECT_FLOAT_EQ(panel->localPosition.x, before.x + 50);
  drag.End();
  EXPECT_FALSE(move->isDrag());
  EXPECT_EQ(recording->adjusts, 0);

  engine::PointerInput::Tap(move->gameObject(), {0, 0});
  EXPECT_EQ(panel->offsetMin(), (engine::Vector2{0, 0}));
  EXPECT_EQ(panel->offsetMax(), (engine::Vector2{0, 0}));
  EXPECT_EQ(panel->anchorMax(), (engine::Vector2{1, 1}));
  EXPECT_EQ(recording->adjusts, 1);  // then the root's bottom bar adjusts
}

}  // namespace
