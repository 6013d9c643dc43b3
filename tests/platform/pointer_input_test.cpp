// Pointer input: which object receives each event, the order of a gesture's events and the
// positions they carry.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/PointerInput.h"
#include "platform/engine/RectTransform.h"

using namespace engine;

namespace {

// Points at the running test's own list. The handlers are created by type through AddComponent,
// with no argument to hand them a list, so they reach it through this pointer. It is set only
// between SetUp and TearDown.
std::vector<std::string>* g_seen = nullptr;

class AllHandlers : public Component,
                    public IPointerDownHandler,
                    public IPointerUpHandler,
                    public IPointerClickHandler,
                    public IInitializePotentialDragHandler,
                    public IBeginDragHandler,
                    public IDragHandler,
                    public IEndDragHandler {
 public:
  std::string tag = "h";
  // Builds entries such as "h:down@3,4". The casts drop any fraction, so the tests use
  // whole-number positions.
  void Push(const std::string& what, const PointerEventData& e) {
    g_seen->push_back(tag + ":" + what + "@" + std::to_string(static_cast<int>(e.position.x)) + "," +
                      std::to_string(static_cast<int>(e.position.y)));
  }
  void OnPointerDown(PointerEventData& e) override { Push("down", e); }
  void OnPointerUp(PointerEventData& e) override { Push("up", e); }
  void OnPointerClick(PointerEventData& e) override { Push("click", e); }
  void OnInitializePotentialDrag(PointerEventData& e) override { Push("potential", e); }
  void OnBeginDrag(PointerEventData& e) override { Push("begin", e); }
  // The log text has no room for the delta, so the latest one is kept here for the drag test.
  void OnDrag(PointerEventData& e) override {
    Push("drag", e);
    lastDelta = e.delta;
  }
  void OnEndDrag(PointerEventData& e) override { Push("end", e); }
  Vector2 lastDelta;
};

// Handles clicks and nothing else, to show that the receiver is looked up separately for each kind
// of event.
class ClickOnly : public Component, public IPointerClickHandler {
 public:
  void OnPointerClick(PointerEventData&) override { g_seen->push_back("child:click"); }
};

class PointerInputTest : public testing_support::EngineFixture {
 protected:
  // The handler sits on the parent and the child has none, so an event sent to the child is logged
  // only if it bubbles up.
  void SetUp() override {
    EngineFixture::SetUp();
    g_seen = &seen;
    parent = GameObject::CreateWith<RectTransform>("parent");
    handler = parent->AddComponent<AllHandlers>();
    child = GameObject::CreateWith<RectTransform>("child");
    child->transform()->SetParent(parent->transform());
  }
  // The pointer is cleared after the base teardown, so a handler called during that teardown would
  // still have a list to write to.
  void TearDown() override {
    EngineFixture::TearDown();
    g_seen = nullptr;
  }
  std::vector<std::string> seen;
  GameObject* parent = nullptr;
  GameObject* child = nullptr;
  AllHandlers* handler = nullptr;
};

TEST_F(PointerInputTest, TapSendsDownPotentialUpClickToTheNearestHandler) {
  PointerInput::Tap(child, {3, 4});
  EXPECT_EQ(seen, (std::vector<std::string>{"h:down@3,4", "h:potential@3,4", "h:up@3,4", "h:click@3,4"}));
  seen.clear();
  child->AddComponent<ClickOnly>();  // the child now takes clicks, the rest still bubbles
  PointerInput::Tap(child, {1, 1});
  EXPECT_EQ(seen, (std::vector<std::string>{"h:down@1,1", "h:potential@1,1", "h:up@1,1", "child:click"}));
  seen.clear();
  // Press and Release on their own give no click; that comes from Tap.
  PointerInput::Press(parent, {5, 5});
  PointerInput::Release(parent, {5, 5});
  EXPECT_EQ(seen, (std::vector<std::string>{"h:down@5,5", "h:potential@5,5", "h:up@5,5"}));
}

TEST_F(PointerInputTest, DragGestureGoesToOneReceiverWithPositionsAndDeltas) {
  // A drag started directly logs potential and begin, with no down before them.
  PointerDrag drag = PointerInput::BeginDrag(child, {10, 10});
  drag.MoveTo({15, 30});
  PointerInput::Tap(child, {15, 30});  // a tap may arrive during a drag
  drag.MoveTo({20, 20});
  // The delta runs from the last drag position, (15, 30), to (20, 20), which gives (5, -10). The
  // tap in between leaves it alone.
  EXPECT_FLOAT_EQ(handler->lastDelta.x, 5);
  EXPECT_FLOAT_EQ(handler->lastDelta.y, -10);
  drag.End({25, 20});
  drag.End({99, 99});  // only once
  EXPECT_EQ(seen, (std::vector<std::string>{"h:potential@10,10", "h:begin@10,10", "h:drag@15,30", "h:down@15,30",
                                            "h:potential@15,30", "h:up@15,30", "h:click@15,30", "h:drag@20,20",
                                            "h:end@25,20"}));
  EXPECT_EQ(drag.data().pressPosition, Vector2(10, 10));
}

TEST_F(PointerInputTest, InactiveOrDisabledObjectsReceiveNothing) {
  handler->SetEnabled(false);
  PointerInput::Tap(child, {0, 0});
  EXPECT_TRUE(seen.empty());
  handler->SetEnabled(true);
  // The child itself stays switched on; its inactive parent is enough to silence both.
  parent->SetActive(false);
  PointerInput::Tap(child, {0, 0});
  // With no receiver the drag object must still accept MoveTo and End.
  PointerDrag drag = PointerInput::BeginDrag(child, {0, 0});
  drag.MoveTo({1, 1});
  drag.End();
  EXPECT_TRUE(seen.empty());
  PointerInput::Tap(nullptr, {0, 0});
  EXPECT_TRUE(seen.empty());
}

}  // namespace
