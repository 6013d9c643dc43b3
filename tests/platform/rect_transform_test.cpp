// Rect transforms: the rect computation for the anchor and pivot layouts the UI uses, offsets,
// the screen-driven root canvas, size-change notifications, screen-point conversion, and
// reparenting with sibling order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"

using namespace engine;

namespace {

// Counts notifications, so tests can tell no call, one call and repeated calls apart.
class SizeWatcher : public Component {
 public:
  int calls = 0;
  void OnRectTransformDimensionsChange() override { ++calls; }
};

// Provides a root canvas of known size; the expected numbers below are worked out from 1080 by
// 1920.
class RectTransformTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Screen::SetResolution(1080, 1920);
    canvasGo = GameObject::CreateWith<RectTransform>("Canvas");
    canvasGo->AddComponent<Canvas>();
    canvas = static_cast<RectTransform*>(canvasGo->transform());
  }
  // Makes a rect under the given parent and leaves anchors, pivot and size at their defaults. The
  // default anchors are at the parent's centre, so an anchored position of (100, 200) counts from
  // there. The cast holds because the object was created with a RectTransform.
  RectTransform* Child(const std::string& name, Transform* parent) {
    auto* go = GameObject::CreateWith<RectTransform>(name);
    go->transform()->SetParent(parent);
    return static_cast<RectTransform*>(go->transform());
  }
  GameObject* canvasGo = nullptr;
  RectTransform* canvas = nullptr;
};

// Compares each axis with float tolerance; the text tells apart the many calls that share this
// line.
void ExpectVec(Vector2 actual, Vector2 expected, const std::string& what) {
  EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
  EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
}

TEST_F(RectTransformTest, RootCanvasCoversTheScreen) {
  // A rect is given relative to its own pivot. The canvas pivot is in the middle, so the
  // lower-left corner is (-1080 / 2, -1920 / 2).
  EXPECT_EQ(canvas->rect(), Rect(-540, -960, 1080, 1920));
  EXPECT_FLOAT_EQ(canvas->position().x, 540);
  EXPECT_FLOAT_EQ(canvas->position().y, 960);
  canvasGo->GetComponent<Canvas>()->scaleFactor = 2;
  // scaleFactor is a plain field, so assigning it lays nothing out; Refresh applies it. The rect
  // is halved to 540 by 960 and the local scale of 2 brings it back to the screen's size.
  canvasGo->GetComponent<Canvas>()->Refresh();
  EXPECT_EQ(canvas->rect(), Rect(-270, -480, 540, 960));
  EXPECT_FLOAT_EQ(canvas->localScale.x, 2);
}

// The expected values follow from the inputs on each axis. Size is the anchor span times the
// parent's size, plus sizeDelta. The rect starts at minus pivot times size. offsetMin is
// anchoredPosition minus pivot times sizeDelta, and offsetMax is offsetMin plus sizeDelta.
struct LayoutCase {
  const char* name;
  Vector2 anchorMin, anchorMax, pivot, sizeDelta, anchoredPosition;
  Rect rect;              // expected, in the child's own space
  Vector2 localPosition;  // expected, in the canvas's space (origin at its centre)
  Vector2 offsetMin, offsetMax;
};

TEST_F(RectTransformTest, LayoutCases) {
  // Take "stretch inset": the width is 1080 - 40 = 1040, so the rect starts at -520. offsetMin.x
  // is -10 + 0.5 * 40 = 10 and offsetMax.x is 10 - 40 = -30. For "bottom strip" the anchors lie on
  // the lower edge, so localPosition.y is -960 + 8 = -952.
  const LayoutCase cases[] = {
      {"stretch", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}, {-540, -960, 1080, 1920}, {0, 0}, {0, 0}, {0, 0}},
      {"stretch inset",
       {0, 0},
       {1, 1},
       {0.5f, 0.5f},
       {-40, -60},
       {-10, -10},
       {-520, -930, 1040, 1860},
       {-10, -10},
       {10, 20},
       {-30, -40}},
      {"top row", {0, 1}, {1, 1}, {0.5f, 1}, {0, 50}, {0, -100}, {-540, -50, 1080, 50}, {0, 860}, {0, -150}, {0, -100}},
      {"top-left badge",
       {0, 1},
       {0, 1},
       {0, 1},
       {200, 80},
       {16, -16},
       {0, -80, 200, 80},
       {-524, 944},
       {16, -96},
       {216, -16}},
      {"centred",
       {0.5f, 0.5f},
       {0.5f, 0.5f},
       {0.5f, 0.5f},
       {200, 100},
       {10, 20},
       {-100, -50, 200, 100},
       {10, 20},
       {-90, -30},
       {110, 70}},
      {"bottom strip",
       {0, 0},
       {1, 0},
       {0.5f, 0},
       {-20, 120},
       {0, 8},
       {-530, 0, 1060, 120},
       {0, -952},
       {10, 8},
       {-10, 128}},
  };
  for (const auto& c : cases) {
    // Earlier cases stay under the canvas; each rect is laid out against the canvas alone, so they
    // do not disturb one another.
    RectTransform* rt = Child(c.name, canvas);
    rt->SetAnchors(c.anchorMin, c.anchorMax);
    rt->SetPivot(c.pivot);
    rt->SetSizeDelta(c.sizeDelta);
    rt->SetAnchoredPosition(c.anchoredPosition);
    EXPECT_EQ(rt->rect(), c.rect) << c.name;
    ExpectVec({rt->localPosition.x, rt->localPosition.y}, c.localPosition, std::string(c.name) + " localPosition");
    ExpectVec(rt->anchoredPosition(), c.anchoredPosition, std::string(c.name) + " anchoredPosition");
    ExpectVec(rt->offsetMin(), c.offsetMin, std::string(c.name) + " offsetMin");
    ExpectVec(rt->offsetMax(), c.offsetMax, std::string(c.name) + " offsetMax");
  }
}

TEST_F(RectTransformTest, OffsetsSetTheCornersAndKeepTheOtherCorner) {
  RectTransform* rt = Child("panel", canvas);
  rt->SetAnchors({0, 0}, {1, 1});
  rt->SetSizeDelta({0, 0});
  rt->SetOffsetMin({0, 300});  // raise the lower edge
  // The lower edge rises by 300 and the upper edge stays: 1920 - 300.
  EXPECT_EQ(rt->rect().height, 1620);
  ExpectVec(rt->offsetMax(), {0, 0}, "upper corner kept");
  ExpectVec(rt->offsetMin(), {0, 300}, "lower corner set");
  rt->SetOffsetMax({-20, -40});
  // The right edge moves in by 20 and the top by 40: 1080 - 20 wide, 1920 - 300 - 40 high.
  EXPECT_EQ(rt->rect().size(), Vector2(1060, 1580));
  ExpectVec(rt->offsetMin(), {0, 300}, "lower corner kept");
  // The world lower edge is 300 units above the screen's bottom.
  Vector3 corners[4];
  rt->GetWorldCorners(corners);
  // Corner 0 is the lower left and corner 2 the upper right.
  EXPECT_FLOAT_EQ(corners[0].y, 300);
  EXPECT_FLOAT_EQ(corners[2].x, 1060);
  EXPECT_FLOAT_EQ(corners[2].y, 1880);
}

TEST_F(RectTransformTest, SizeWithCurrentAnchorsAndNestedStretch) {
  RectTransform* panel = Child("panel", canvas);
  panel->SetAnchors({0, 0}, {1, 0.5f});
  panel->SetSizeDelta({0, 0});
  RectTransform* inner = Child("inner", panel);
  inner->SetAnchors({0, 0}, {1, 1});
  inner->SetSizeDelta({-100, -100});
  // The panel covers the lower half, 1080 by 960, and the inner rect is 100 smaller on both axes.
  EXPECT_EQ(inner->rect().size(), Vector2(980, 860));
  // Axis 1 is vertical. The anchors stay put, so sizeDelta has to make up the difference: 600 -
  // 960 = -360.
  panel->SetSizeWithCurrentAnchors(1, 600);
  EXPECT_EQ(panel->rect().height, 600);
  EXPECT_EQ(panel->sizeDelta().y, -360);
  EXPECT_EQ(inner->rect().height, 500);  // the child follows its parent
}

TEST_F(RectTransformTest, ScreenChangeRelaysAndNotifiesSizeChanges) {
  RectTransform* row = Child("row", canvas);
  row->SetAnchors({0, 1}, {1, 1});
  row->SetPivot({0.5f, 1});
  row->SetSizeDelta({0, 50});
  row->SetAnchoredPosition({0, -100});
  RectTransform* fixed = Child("fixed", canvas);
  fixed->SetSizeDelta({10, 10});
  // The watchers are added after the rects are laid out, so the setup above does not count and
  // each starts from zero.
  auto* canvasWatch = canvasGo->AddComponent<SizeWatcher>();
  auto* rowWatch = row->gameObject()->AddComponent<SizeWatcher>();
  auto* fixedWatch = fixed->gameObject()->AddComponent<SizeWatcher>();

  Screen::SetResolution(1920, 1080);  // orientation change
  EXPECT_EQ(canvas->rect().size(), Vector2(1920, 1080));
  EXPECT_EQ(row->rect().size(), Vector2(1920, 50));
  ExpectVec(row->anchoredPosition(), {0, -100}, "anchored position kept");
  EXPECT_FLOAT_EQ(row->localPosition.y, 440);  // 540 - 100
  // Width and height both changed, yet there is a single call.
  EXPECT_EQ(canvasWatch->calls, 1);
  EXPECT_EQ(rowWatch->calls, 1);
  EXPECT_EQ(fixedWatch->calls, 0);  // its size did not change

  Screen::SetResolution(1920, 1080, Rect(0, 0, 1920, 1000));  // same size: no notification
  EXPECT_EQ(canvasWatch->calls, 1);
}

TEST_F(RectTransformTest, ScreenPointToLocalPoint) {
  RectTransform* badge = Child("badge", canvas);
  badge->SetAnchoredPosition({100, 200});
  Vector2 local;
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(canvas, {540, 960}, nullptr, local));
  ExpectVec(local, {0, 0}, "screen centre is the canvas origin");
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(canvas, {0, 0}, nullptr, local));
  ExpectVec(local, {-540, -960}, "lower-left corner");
  // The badge's pivot is at screen (540 + 100, 960 + 200) = (640, 1160), so this point is 5 to the
  // right and 5 below.
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(badge, {645, 1155}, nullptr, local));
  ExpectVec(local, {5, -5}, "inside the badge");

  canvasGo->GetComponent<Canvas>()->scaleFactor = 2;
  canvasGo->GetComponent<Canvas>()->Refresh();
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(canvas, {0, 0}, nullptr, local));
  ExpectVec(local, {-270, -480}, "scaled canvas");

  // A scale of zero flattens the x axis and cannot be undone, so no local point exists and the
  // call returns false.
  badge->localScale = Vector3{0, 1, 1};
  EXPECT_FALSE(RectTransformUtility::ScreenPointToLocalPointInRectangle(badge, {0, 0}, nullptr, local));
  EXPECT_FALSE(RectTransformUtility::ScreenPointToLocalPointInRectangle(nullptr, {0, 0}, nullptr, local));
}

TEST_F(RectTransformTest, AnchorAndPivotChangesKeepAnchoredPositionAndSizeDelta) {
  RectTransform* rt = Child("rt", canvas);
  rt->SetSizeDelta({100, 40});
  rt->SetAnchoredPosition({10, 10});
  rt->SetPivot({0, 0});
  ExpectVec(rt->anchoredPosition(), {10, 10}, "after pivot");
  // With the pivot in the lower-left corner the rect starts at (0, 0); before, it started at (-50,
  // -20).
  EXPECT_EQ(rt->rect(), Rect(0, 0, 100, 40));
  rt->SetAnchors({1, 1}, {1, 1});
  ExpectVec(rt->anchoredPosition(), {10, 10}, "after anchors");
  // The anchor is now the canvas's upper-right corner, (540, 960) from the centre, and the kept
  // offset of 10 is added on each axis.
  EXPECT_FLOAT_EQ(rt->localPosition.x, 550);
  EXPECT_FLOAT_EQ(rt->localPosition.y, 970);
  // Writing the local position directly moves the anchored position with it.
  rt->localPosition.x = 500;
  // Worked out from the local position: 500 - 540, the anchor's distance from the centre.
  EXPECT_FLOAT_EQ(rt->anchoredPosition().x, -40);
}

TEST_F(RectTransformTest, ReparentKeepsLocalPlacementAndMovesToLast) {
  RectTransform* a = Child("a", canvas);
  a->SetSizeDelta({400, 400});
  RectTransform* b = Child("b", canvas);
  b->SetAnchors({0, 0}, {1, 1});
  b->SetSizeDelta({0, 0});
  RectTransform* first = Child("first", b);
  RectTransform* moved = Child("moved", a);
  moved->SetAnchors({0, 1}, {0, 1});
  moved->SetSizeDelta({50, 20});
  moved->SetAnchoredPosition({30, -40});

  // The anchors now refer to another rect, so the same anchored position lands elsewhere in the
  // world: the pivot goes from (370, 1120) to (30, 1880).
  moved->SetParent(b);  // keeps local placement
  EXPECT_EQ(moved->parent(), b);
  ExpectVec(moved->anchoredPosition(), {30, -40}, "anchored position kept");
  EXPECT_EQ(moved->sizeDelta(), Vector2(50, 20));
  EXPECT_FLOAT_EQ(moved->position().x, 30);         // the pivot sits 30 right of the left edge
  EXPECT_FLOAT_EQ(moved->position().y, 1920 - 40);  // and 40 below the top edge
  // A rect that joins a parent goes after the children already there.
  EXPECT_EQ(b->GetChild(1), moved);
  moved->SetAsFirstSibling();
  EXPECT_EQ(b->GetChild(0), moved);
  EXPECT_EQ(first->GetSiblingIndex(), 1);
  moved->SetAsLastSibling();
  EXPECT_EQ(moved->GetSiblingIndex(), 1);
  EXPECT_EQ(a->childCount(), 0);

  Vector3 world = moved->position();
  // With the flag set the world position wins and the local one is recomputed: from a's centre at
  // (540, 960) it becomes (-510, 920).
  moved->SetParent(a, /*worldPositionStays=*/true);
  EXPECT_FLOAT_EQ(moved->position().x, world.x);
  EXPECT_FLOAT_EQ(moved->position().y, world.y);
}

TEST_F(RectTransformTest, ReparentingUnderItsOwnChildIsRefused) {
  RectTransform* a = Child("a", canvas);
  RectTransform* b = Child("b", a);
  // Going through with this would make a its own ancestor and cut both off from the canvas. The
  // call changes nothing and does not throw.
  a->SetParent(b);
  EXPECT_EQ(a->parent(), canvas);
  EXPECT_EQ(b->parent(), a);
}

TEST_F(RectTransformTest, FindActiveCanvases) {
  auto* second = GameObject::CreateWith<RectTransform>("Second");
  auto* c2 = second->AddComponent<Canvas>();
  auto* hidden = GameObject::CreateWith<RectTransform>("Hidden");
  hidden->AddComponent<Canvas>();
  hidden->SetActive(false);
  auto found = Canvas::FindActiveCanvases();
  // An ASSERT, because the next lines index the list and a shorter one would be read past its end.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], canvasGo->GetComponent<Canvas>());
  EXPECT_EQ(found[1], c2);
  // Disabling the component alone is enough to drop out, just as the inactive object did above.
  c2->SetEnabled(false);
  EXPECT_EQ(Canvas::FindActiveCanvases().size(), 1u);
}

}  // namespace
