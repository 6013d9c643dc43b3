// Scroll view: normalised position <-> content position on both axes, change notices, drags
// and the drag notifications a derived view extends.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"
#include "platform/engine/ScrollRect.h"

using namespace engine;

namespace {

// A derived view that records the drag notifications after the base handling.
class RecordingScroll : public ScrollRect {
 public:
  std::vector<std::string> seen;
  void OnInitializePotentialDrag(PointerEventData& e) override {
    ScrollRect::OnInitializePotentialDrag(e);
    seen.push_back("potential");
  }
  void OnBeginDrag(PointerEventData& e) override {
    ScrollRect::OnBeginDrag(e);
    seen.push_back(dragging() ? "begin" : "begin?");
  }
  void OnDrag(PointerEventData& e) override {
    ScrollRect::OnDrag(e);
    seen.push_back("drag");
  }
  void OnEndDrag(PointerEventData& e) override {
    ScrollRect::OnEndDrag(e);
    seen.push_back(dragging() ? "end?" : "end");
  }
};

class ScrollRectTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Screen::SetResolution(1080, 1920);
    auto* canvasGo = GameObject::CreateWith<RectTransform>("Canvas");
    canvasGo->AddComponent<Canvas>();
    canvas = static_cast<RectTransform*>(canvasGo->transform());
  }
  RectTransform* Make(const std::string& name, Transform* parent) {
    auto* go = GameObject::CreateWith<RectTransform>(name);
    go->transform()->SetParent(parent);
    return static_cast<RectTransform*>(go->transform());
  }
  // A 400 x 400 view in the middle of the screen with a content of the given length on one
  // axis, anchored at the top (vertical) or the left (horizontal) of the viewport.
  RecordingScroll* MakeView(bool verticalView, float length) {
    RectTransform* view = Make("Scroll View", canvas);
    view->SetSizeDelta({400, 400});
    RectTransform* vp = Make("Viewport", view);
    vp->SetAnchors({0, 0}, {1, 1});
    vp->SetSizeDelta({0, 0});
    content = Make("Content", vp);
    if (verticalView) {
      content->SetAnchors({0, 1}, {1, 1});
      content->SetPivot({0.5f, 1});
      content->SetSizeDelta({0, length});
    } else {
      content->SetAnchors({0, 0}, {0, 1});
      content->SetPivot({0, 0.5f});
      content->SetSizeDelta({length, 0});
    }
    content->SetAnchoredPosition({0, 0});
    auto* s = view->gameObject()->AddComponent<RecordingScroll>();
    s->content = content;
    s->viewport = vp;
    s->horizontal = !verticalView;
    s->vertical = verticalView;
    return s;
  }
  RectTransform* canvas = nullptr;
  RectTransform* content = nullptr;
};

struct MappingCase {
  bool vertical;
  float contentPosition;  // anchored position on the scroll axis
  float normalised;
};

TEST_F(ScrollRectTest, NormalisedPositionMapsToContentPositionBothWays) {
  // Content 1000 long in a 400 view: 600 hidden.
  const MappingCase cases[] = {
      {true, 0, 1},  {true, 600, 0},   {true, 300, 0.5f},   {true, 150, 0.75f},
      {false, 0, 0}, {false, -600, 1}, {false, -300, 0.5f}, {false, -450, 0.75f},
  };
  for (const auto& c : cases) {
    ScrollRect* s = MakeView(c.vertical, 1000);
    int axis = c.vertical ? 1 : 0;
    std::string what = std::string(c.vertical ? "vertical " : "horizontal ") + std::to_string(c.contentPosition);
    // position -> normalised
    Vector2 pos = content->anchoredPosition();
    (axis ? pos.y : pos.x) = c.contentPosition;
    content->SetAnchoredPosition(pos);
    EXPECT_NEAR(c.vertical ? s->verticalNormalizedPosition() : s->horizontalNormalizedPosition(), c.normalised, 1e-5f)
        << what;
    // normalised -> position
    content->SetAnchoredPosition({0, 0});
    if (c.vertical)
      s->SetVerticalNormalizedPosition(c.normalised);
    else
      s->SetHorizontalNormalizedPosition(c.normalised);
    EXPECT_NEAR(axis ? content->anchoredPosition().y : content->anchoredPosition().x, c.contentPosition, 1e-3f) << what;
    s->gameObject()->SetActive(false);
  }
}

TEST_F(ScrollRectTest, SetterIsNotClampedAndShortContentReadsAsBottom) {
  ScrollRect* s = MakeView(true, 1000);
  s->SetVerticalNormalizedPosition(2);  // beyond the top
  EXPECT_NEAR(content->anchoredPosition().y, -600, 1e-3f);
  EXPECT_NEAR(s->verticalNormalizedPosition(), 2, 1e-5f);

  // Content shorter than the view fills the view from its pivot side: no range to scroll.
  content->SetSizeDelta({0, 150});
  content->SetAnchoredPosition({0, 0});
  EXPECT_FLOAT_EQ(s->verticalNormalizedPosition(), 0);
  s->SetVerticalNormalizedPosition(0);
  EXPECT_FLOAT_EQ(content->anchoredPosition().y, 0);  // stays at the top
  content->SetAnchoredPosition({0, -10});             // hangs below the view's bottom
  EXPECT_FLOAT_EQ(s->verticalNormalizedPosition(), 1);
  content->SetAnchoredPosition({0, 10});
  EXPECT_FLOAT_EQ(s->verticalNormalizedPosition(), 0);
}

TEST_F(ScrollRectTest, ValueChangedNoticesOncePerChange) {
  RecordingScroll* s = MakeView(true, 1000);
  std::vector<Vector2> seen;
  s->onValueChanged.AddListener([&](Vector2 v) { seen.push_back(v); });
  Step();  // first frame: the initial position
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FLOAT_EQ(seen[0].y, 1);
  Step();  // nothing changed
  EXPECT_EQ(seen.size(), 1u);
  s->SetVerticalNormalizedPosition(0);  // at once
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NEAR(seen[1].y, 0, 1e-5f);
  Step();
  EXPECT_EQ(seen.size(), 2u);
  content->SetSizeDelta({0, 1600});  // the content grew: noticed in the next frame
  EXPECT_EQ(seen.size(), 2u);
  Step();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NEAR(seen[2].y, 0.5f, 1e-5f);  // position 600 of 1200 hidden
}

TEST_F(ScrollRectTest, DragMovesTheContentAndStaysClamped) {
  RecordingScroll* s = MakeView(true, 1000);
  std::vector<float> seen;
  s->onValueChanged.AddListener([&](Vector2 v) { seen.push_back(v.y); });
  PointerDrag drag = PointerInput::BeginDrag(content->gameObject(), {540, 900});
  EXPECT_TRUE(s->dragging());
  drag.MoveTo({560, 1100});  // up by 200: the content follows (x is locked)
  EXPECT_FLOAT_EQ(content->anchoredPosition().y, 200);
  EXPECT_FLOAT_EQ(content->anchoredPosition().x, 0);
  drag.MoveTo({540, 2000});  // far beyond the end: clamped at the bottom
  EXPECT_FLOAT_EQ(content->anchoredPosition().y, 600);
  drag.MoveTo({540, 0});  // far beyond the start: clamped at the top
  EXPECT_FLOAT_EQ(content->anchoredPosition().y, 0);
  drag.End();
  EXPECT_FALSE(s->dragging());
  EXPECT_EQ(s->seen, (std::vector<std::string>{"potential", "begin", "drag", "drag", "drag", "end"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NEAR(seen[0], 2.0f / 3, 1e-5f);
  EXPECT_NEAR(seen[1], 0, 1e-5f);
  EXPECT_NEAR(seen[2], 1, 1e-5f);
  drag.MoveTo({540, 500});  // after the end: nothing
  EXPECT_EQ(s->seen.size(), 6u);

  s->movementType = ScrollRect::MovementType::Unrestricted;
  PointerDrag free = PointerInput::BeginDrag(s->gameObject(), {540, 900});
  free.MoveTo({540, 2000});
  EXPECT_FLOAT_EQ(content->anchoredPosition().y, 1100);
  free.End();
}

// A clamped view keeps its content inside the view when the content or the view changes size,
// without a drag: by the end of the frame, with one notice of the new position.
TEST_F(ScrollRectTest, ClampedViewClampsWhenTheContentOrTheViewChangesSize) {
  struct Case {
    const char* what;
    bool vertical;
    float start;          // content position on the scroll axis, before the change
    float contentLength;  // after the change
    float viewLength;     // after the change
    ScrollRect::MovementType movement;
    float end;  // content position after the frame
  };
  const Case cases[] = {
      {"content shorter than the view", true, 600, 250, 400, ScrollRect::MovementType::Clamped, 0},
      {"content shrinks", true, 600, 700, 400, ScrollRect::MovementType::Clamped, 300},
      {"content grows", true, 600, 1600, 400, ScrollRect::MovementType::Clamped, 600},
      {"view grows", true, 600, 1000, 800, ScrollRect::MovementType::Clamped, 200},
      {"view shrinks", true, 600, 1000, 200, ScrollRect::MovementType::Clamped, 600},
      {"horizontal content shrinks", false, -600, 500, 400, ScrollRect::MovementType::Clamped, -100},
      {"unrestricted", true, 600, 250, 400, ScrollRect::MovementType::Unrestricted, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingScroll* s = MakeView(c.vertical, 1000);
    s->movementType = c.movement;
    Step();
    c.vertical ? s->SetContentAnchoredPosition({0, c.start}) : s->SetContentAnchoredPosition({c.start, 0});
    std::vector<Vector2> seen;
    s->onValueChanged.AddListener([&](Vector2 v) { seen.push_back(v); });
    content->SetSizeDelta(c.vertical ? Vector2{0, c.contentLength} : Vector2{c.contentLength, 0});
    static_cast<RectTransform*>(s->transform())
        ->SetSizeDelta(c.vertical ? Vector2{400, c.viewLength} : Vector2{c.viewLength, 400});
    Step();
    Vector2 pos = content->anchoredPosition();
    EXPECT_FLOAT_EQ(c.vertical ? pos.y : pos.x, c.end);
    EXPECT_FLOAT_EQ(c.vertical ? pos.x : pos.y, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], s->normalizedPosition());
    s->gameObject()->SetActive(false);
  }
}

// A size change is clamped before a setter moves the content; the setter's own position stays.
TEST_F(ScrollRectTest, SetterAfterAResizeKeepsItsPosition) {
  ScrollRect* s = MakeView(true, 1000);
  Step();
  s->SetContentAnchoredPosition({0, 600});
  content->SetSizeDelta({0, 250});
  s->SetVerticalNormalizedPosition(2);
  EXPECT_NEAR(content->anchoredPosition().y, 0, 1e-3f);  // no range: 2 x a hidden length of 0
  content->SetSizeDelta({0, 1000});
  s->SetVerticalNormalizedPosition(-1);
  EXPECT_NEAR(content->anchoredPosition().y, 1200, 1e-3f);
  Step();
  EXPECT_NEAR(content->anchoredPosition().y, 1200, 1e-3f);
}

TEST_F(ScrollRectTest, HorizontalDrag) {
  RecordingScroll* s = MakeView(false, 1000);
  PointerDrag drag = PointerInput::BeginDrag(s->gameObject(), {700, 960});
  drag.MoveTo({400, 990});  // left by 300
  EXPECT_FLOAT_EQ(content->anchoredPosition().x, -300);
  EXPECT_FLOAT_EQ(content->anchoredPosition().y, 0);
  EXPECT_NEAR(s->horizontalNormalizedPosition(), 0.5f, 1e-5f);
  drag.End();
}

TEST_F(ScrollRectTest, DragEndsSafelyWhenTheViewIsDestroyed) {
  RecordingScroll* s = MakeView(true, 1000);
  PointerDrag drag = PointerInput::BeginDrag(s->gameObject(), {540, 900});
  Destroy(s->gameObject());
  Step();
  drag.MoveTo({540, 1000});
  drag.End();
  EXPECT_FALSE(drag.active());
}

}  // namespace
