// Recycling list: pool geometry, binding and re-use, unbind rules, listeners, the bottom test,
// following the bottom and the animated scroll.
#include "console/looplist/LoopListMini.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "console/looplist/LoopItem.h"
#include "console/looplist/ScrollRectMini.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/PointerInput.h"
#include "platform/engine/Prefab.h"
#include "platform/engine/RectTransform.h"

using console::ItemListener;
using console::LoopItem;
using console::LoopListMini;
using console::LoopType;
using console::PoolListener;
using engine::GameObject;
using engine::RectTransform;

namespace {

RectTransform* Rt(GameObject* go) { return static_cast<RectTransform*>(go->transform()); }

struct Calls {
  std::vector<std::pair<int, int>> refresh;  // (slot, id)
  std::vector<int> recycle;                  // slot
  std::vector<int> initSizes;
};

class LoopListTest : public testing_support::EngineFixture {
 protected:
  // A list of the given viewport length and row length on its axis.
  void Make(float viewport, float rowLength, float spacing = 0, LoopType type = LoopType::UpToBottom) {
    bool vertical = console::IsVertical(type);
    engine::AwakeScope defer;
    listGo = GameObject::CreateWith<RectTransform>("List");
    Rt(listGo)->SetSizeDelta(vertical ? engine::Vector2{300, viewport} : engine::Vector2{viewport, 300});
    scroll = listGo->AddComponent<console::ScrollRectMini>();
    GameObject* content = GameObject::CreateWith<RectTransform>("Content");
    content->transform()->SetParent(listGo->transform());
    // Content and rows start at the edge where index 0 sits.
    engine::Vector2 anchorMin, anchorMax, pivot;
    switch (type) {
      case LoopType::UpToBottom: anchorMin = {0, 1}, anchorMax = {1, 1}, pivot = {0.5f, 1}; break;
      case LoopType::BottomToUp: anchorMin = {0, 0}, anchorMax = {1, 0}, pivot = {0.5f, 0}; break;
      case LoopType::LeftToRight: anchorMin = {0, 0}, anchorMax = {0, 1}, pivot = {0, 0.5f}; break;
      case LoopType::RightToLeft: anchorMin = {1, 0}, anchorMax = {1, 1}, pivot = {1, 0.5f}; break;
    }
    for (GameObject* go : {content}) {
      Rt(go)->SetAnchors(anchorMin, anchorMax);
      Rt(go)->SetPivot(pivot);
      Rt(go)->SetSizeDelta({0, 0});
      Rt(go)->SetAnchoredPosition({0, 0});
    }
    scroll->content = Rt(content);
    scroll->horizontal = !vertical;
    scroll->vertical = vertical;
    scroll->movementType = engine::ScrollRect::MovementType::Unrestricted;
    GameObject* tpl = GameObject::CreateWith<RectTransform>("Template");
    tpl->transform()->SetParent(listGo->transform());
    Rt(tpl)->SetAnchors(anchorMin, anchorMax);
    Rt(tpl)->SetPivot(pivot);
    Rt(tpl)->SetSizeDelta(vertical ? engine::Vector2{0, rowLength} : engine::Vector2{rowLength, 0});
    tpl->SetActive(false);
    list = listGo->AddComponent<LoopListMini>();
    list->loopType = type;
    list->item = tpl;
    list->offset = spacing;
  }

  int SlotOf(LoopItem* row) const {
    auto rows = list->PoolRows();
    for (size_t k = 0; k < rows.size(); ++k)
      if (rows[k] == row) return static_cast<int>(k);
    return -1;
  }

  void InitRecording() {
    list->Init(PoolListener([this](const std::vector<LoopItem*>& pool) {
                 calls.initSizes.push_back(static_cast<int>(pool.size()));
               }),
               ItemListener([this](LoopItem* row) { calls.refresh.emplace_back(SlotOf(row), row->id()); }),
               ItemListener([this](LoopItem* row) { calls.recycle.push_back(SlotOf(row)); }));
  }

  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (LoopItem* row : list->PoolRows()) ids.push_back(row->id());
    return ids;
  }
  RectTransform* content() const { return scroll->content; }

  GameObject* listGo = nullptr;
  console::ScrollRectMini* scroll = nullptr;
  LoopListMini* list = nullptr;
  Calls calls;
};

TEST_F(LoopListTest, PoolIsViewportSlotsRoundedUpPlusOne) {
  struct Case {
    float viewport, row, spacing;
    LoopType type;
    int rows;
  } cases[] = {
      {400, 50, 0, LoopType::UpToBottom, 9},  {410, 50, 0, LoopType::UpToBottom, 10},
      {400, 50, 10, LoopType::UpToBottom, 8}, {400, 50, 0, LoopType::LeftToRight, 9},
      {399, 50, 0, LoopType::BottomToUp, 9},  {450, 50, 0, LoopType::RightToLeft, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.viewport << "/" << c.row << "+" << c.spacing << " " << NameOf(c.type));
    Make(c.viewport, c.row, c.spacing, c.type);
    InitRecording();
    EXPECT_TRUE(list->isInit());
    EXPECT_EQ(list->showCount(), c.rows);
    ASSERT_EQ(list->PoolRows().size(), static_cast<size_t>(c.rows));
    ASSERT_EQ(calls.initSizes, std::vector<int>{c.rows});
    for (LoopItem* row : list->PoolRows()) {
      EXPECT_FALSE(row->go()->activeSelf());  // made hidden and unbound
      EXPECT_EQ(row->id(), -1);
      EXPECT_EQ(row->instanceId(), row->go()->GetInstanceID());
      EXPECT_EQ(row->content(), content());
    }
    calls = {};
    engine->DestroyImmediate(listGo);
  }
}

TEST_F(LoopListTest, HundredItemsBindEveryRowTwiceIntoTheWindow) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(100);
  EXPECT_EQ(content()->sizeDelta().y, 5000);
  // Each slot is bound to 91 + k first, then by the re-use rule to (k + 1) mod 9.
  std::map<int, std::vector<int>> bound;
  for (auto [slot, id] : calls.refresh) bound[slot].push_back(id);
  ASSERT_EQ(bound.size(), 9u);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(bound[k], (std::vector<int>{91 + k, (k + 1) % 9})) << "slot " << k;
  // The recycle listener runs ahead of every bind.
  EXPECT_EQ(calls.recycle.size(), 18u);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
  auto rows = list->PoolRows();
  for (LoopItem* row : rows) {
    EXPECT_TRUE(row->go()->activeSelf());
    EXPECT_EQ(row->go()->name, "Item" + std::to_string(row->id()));
    EXPECT_EQ(row->rect()->anchoredPosition().y, -50.0f * static_cast<float>(row->id()));
  }
  // The first position notice finds every row inside the window: nothing is re-bound.
  calls.refresh.clear();
  Step();
  EXPECT_TRUE(calls.refresh.empty());
  EXPECT_FALSE(list->isAtBottom());
}

TEST_F(LoopListTest, ThreeItemsShowInTheFirstSlots) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(3);
  EXPECT_EQ(Ids(), (std::vector<int>{0, 1, 2, -1, -1, -1, -1, -1, -1}));
  auto rows = list->PoolRows();
  for (size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k]->go()->activeSelf(), k < 3) << k;
  EXPECT_EQ(content()->sizeDelta().y, 150);
}

TEST_F(LoopListTest, ScrollingOneSlotRebindsTheLeavingRowAndBack) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(100);
  Step();
  LoopItem* first = list->PoolRows()[8];  // shows item 0
  ASSERT_EQ(first->id(), 0);
  calls.refresh.clear();
  scroll->SetContentAnchoredPosition({0, 50});
  ASSERT_EQ(calls.refresh.size(), 1u);
  EXPECT_EQ(first->id(), 9);
  EXPECT_EQ(first->rect()->anchoredPosition().y, -450);  // below the row that shows 8
  EXPECT_EQ(first->go()->name, "Item9");
  scroll->SetContentAnchoredPosition({0, 0});
  ASSERT_EQ(calls.refresh.size(), 2u);
  EXPECT_EQ(first->id(), 0);
  EXPECT_EQ(first->rect()->anchoredPosition().y, 0);
  // A backward jump of any length lands every row in the window at once.
  scroll->SetContentAnchoredPosition({0, 3000});
  for (int i = 0; i < 10; ++i) scroll->SetContentAnchoredPosition({0, 3000.0f + 0.5f * static_cast<float>(i)});
  scroll->SetContentAnchoredPosition({0, 100});
  auto ids = Ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// A forward jump of any length lands every row in the window at the first position notice, as
// a backward jump does: no visible index is left without a row.
TEST_F(LoopListTest, AForwardJumpBindsTheWholeWindowAtOnce) {
  constexpr int kItems = 1000000;
  Make(400, 50);
  InitRecording();
  list->UpdateData(kItems);
  Step();
  int notices = 0;
  scroll->onValueChanged.AddListener([&](engine::Vector2) { ++notices; });
  auto expectWindowBound = [&] {
    int start = static_cast<int>(std::floor(content()->anchoredPosition().y / 50));
    std::vector<int> ids = Ids();
    std::sort(ids.begin(), ids.end());
    std::vector<int> window;
    for (int i = start; i < start + 9; ++i)
      if (i < kItems) window.push_back(i);
    std::vector<int> shown;
    for (int id : ids)
      if (id >= start && id < start + 9) shown.push_back(id);
    EXPECT_EQ(shown, window) << "window from " << start;
  };
  const float progresses[] = {0.5f, 0.999f, 0.123456f, 0.0001f, 0.75f, 0, 0.25f};
  for (float progress : progresses) {
    SCOPED_TRACE(progress);
    list->ScrollToTarget(1);
    notices = 0;
    list->ScrollToTarget(progress);
    EXPECT_EQ(notices, 1);
    expectWindowBound();
  }
  // A jump of 1000 slots from the top.
  scroll->SetContentAnchoredPosition({0, 0});
  scroll->SetContentAnchoredPosition({0, 50000});
  std::vector<int> ids = Ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}));
}

// One jump binds each row where scrolling there one slot per notice would have left it, also at
// the end of the data, where some indices of the window have no item.
TEST_F(LoopListTest, AForwardJumpEndsWhereAStepwiseScrollEnds) {
  for (float target : {4750.0f, 2025.0f, 460.0f, 4600.0f}) {
    SCOPED_TRACE(target);
    Make(400, 50);
    InitRecording();
    list->UpdateData(100);
    Step();
    for (float y = 0; y < target; y += 50) scroll->SetContentAnchoredPosition({0, y});
    scroll->SetContentAnchoredPosition({0, target});
    std::vector<int> stepwise = Ids();
    engine->DestroyImmediate(listGo);

    Make(400, 50);
    InitRecording();
    list->UpdateData(100);
    Step();
    scroll->SetContentAnchoredPosition({0, target});
    EXPECT_EQ(Ids(), stepwise);
    engine->DestroyImmediate(listGo);
  }
}

TEST_F(LoopListTest, UpdateDataZeroUnbindsEveryRow) {
  Make(400, 50, 4);
  InitRecording();
  list->UpdateData(3);
  calls.recycle.clear();
  calls.refresh.clear();
  list->UpdateData(0);
  EXPECT_EQ(calls.recycle.size(), list->PoolRows().size());  // hidden rows included
  EXPECT_TRUE(calls.refresh.empty());
  for (LoopItem* row : list->PoolRows()) {
    EXPECT_FALSE(row->go()->activeSelf());
    EXPECT_EQ(row->id(), -1);
  }
  EXPECT_EQ(content()->sizeDelta().y, -4);
  list->UpdateData(-5);  // a negative count is an empty list
  EXPECT_EQ(content()->sizeDelta().y, -4);
  EXPECT_EQ(list->dataMaxCount(), -5);
}

TEST_F(LoopListTest, BindRequestsOutsideTheDataAreIgnored) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(5);
  LoopItem* row = list->PoolRows()[2];
  ASSERT_EQ(row->id(), 2);
  struct Case {
    int request;
    int id;
    bool shown;
    size_t recycles, refreshes;
  } cases[] = {
      {5, 2, true, 0, 0},     // at the data count
      {1000, 2, true, 0, 0},  // beyond it
      {-2, 2, true, 0, 0},    // below -1
      {4, 4, true, 1, 1},     // a valid index: both listeners
      {4, 4, true, 1, 1},     // the same index again: both listeners again
      {-1, -1, false, 1, 0},  // unbind
      {-1, -1, false, 1, 0},  // unbind an unbound row: the recycle listener still runs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    calls = {};
    float y = row->rect()->anchoredPosition().y;
    row->RefreshId(c.request);
    EXPECT_EQ(row->id(), c.id);
    EXPECT_EQ(row->go()->activeSelf(), c.shown);
    EXPECT_EQ(calls.recycle.size(), c.recycles);
    EXPECT_EQ(calls.refresh.size(), c.refreshes);
    if (c.refreshes)
      EXPECT_EQ(row->rect()->anchoredPosition().y, -50.0f * static_cast<float>(c.id));
    else
      EXPECT_EQ(row->rect()->anchoredPosition().y, y);
  }
}

struct Owner {
  std::vector<std::string>* out;
  void A(LoopItem*) { out->push_back("A"); }
  void B(LoopItem*) { out->push_back("B"); }
};

TEST_F(LoopListTest, ListenersAreRegisteredOnceInOrder) {
  Make(400, 50);
  std::vector<std::string> order;
  Owner owner{&order};
  ItemListener c([&](LoopItem*) { order.push_back("C"); });
  list->Init(PoolListener(), ItemListener::Bind(&owner, &Owner::A), ItemListener());
  EXPECT_EQ(list->initListenerCount(), 0);  // missing ones are skipped
  EXPECT_EQ(list->recycleListenerCount(), 0);
  list->AddRefreshListener(ItemListener::Bind(&owner, &Owner::B));
  list->AddRefreshListener(c);
  list->AddRefreshListener(c);                                      // the same listener: moved
  list->AddRefreshListener(ItemListener::Bind(&owner, &Owner::A));  // an equal binding: moved
  EXPECT_EQ(list->refreshListenerCount(), 3);
  list->AddRefreshListener(ItemListener([&](LoopItem*) {}));  // a distinct callable
  EXPECT_EQ(list->refreshListenerCount(), 4);

  // Rows made at Init keep the one listener they were made with.
  list->UpdateData(1);
  EXPECT_EQ(order, std::vector<std::string>{"A"});

  // Rows made later take the list's listeners as they are then; the init listener registered
  // after Init runs at the next growth, with the whole pool.
  std::vector<size_t> pools;
  list->AddInitListener(PoolListener([&](const std::vector<LoopItem*>& p) { pools.push_back(p.size()); }));
  Rt(listGo)->SetSizeDelta({300, 500});
  order.clear();
  list->UpdateData(11);
  EXPECT_EQ(pools, std::vector<size_t>{11});
  auto rows = list->PoolRows();
  ASSERT_EQ(rows.size(), 11u);
  order.clear();
  rows[10]->RefreshId(rows[10]->id());
  EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "A"}));
  order.clear();
  rows[0]->RefreshId(rows[0]->id());
  EXPECT_EQ(order, std::vector<std::string>{"A"});
}

TEST_F(LoopListTest, BottomTestIsInclusiveAtTwoHundredths) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(100);  // hidden length 4600: 0.02 is 92 above the bottom
  struct Case {
    float contentY;
    bool atBottom;
  } cases[] = {{4600, true}, {4508, true}, {4507, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentY);
    scroll->SetContentAnchoredPosition({0, c.contentY});
    EXPECT_EQ(list->isAtBottom(), c.atBottom) << scroll->verticalNormalizedPosition();
  }
  scroll->SetContentAnchoredPosition({0, 4508});
  EXPECT_FLOAT_EQ(scroll->verticalNormalizedPosition(), 0.02f);
}

TEST_F(LoopListTest, DataUpdatesFollowTheBottomOnlyWhenAtIt) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(100);
  EXPECT_FALSE(list->isAtBottom());  // no position notice yet: the position is left alone
  scroll->SetVerticalNormalizedPosition(0);
  ASSERT_TRUE(list->isAtBottom());
  list->UpdateData(101);
  EXPECT_FLOAT_EQ(scroll->verticalNormalizedPosition(), 0);
  EXPECT_FLOAT_EQ(content()->anchoredPosition().y, 4650);
  auto ids = Ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 100), ids.end());  // the new last item shows

  scroll->SetVerticalNormalizedPosition(0.5f);
  ASSERT_FALSE(list->isAtBottom());
  float y = content()->anchoredPosition().y;
  list->UpdateData(102);
  EXPECT_EQ(content()->anchoredPosition().y, y);
}

TEST_F(LoopListTest, AnimatedScrollRunsOnScaledTime) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(100);
  Step();
  list->ScrollToTarget(0.5f, -1);
  EXPECT_FALSE(list->isScrolling());
  list->ScrollToTarget(0.5f, 2);  // half the range per second
  EXPECT_TRUE(list->isScrolling());
  for (int i = 0; i < 30; ++i) Step(1.0 / 60);
  EXPECT_NEAR(scroll->verticalNormalizedPosition(), 0.75f, 1e-3);
  EXPECT_TRUE(list->isScrolling());
  // Paused game time halts the scroll.
  engine::Time::SetTimeScale(0);
  StepFrames(5);
  EXPECT_NEAR(scroll->verticalNormalizedPosition(), 0.75f, 1e-3);
  engine::Time::SetTimeScale(1);
  int frames = 0;
  while (list->isScrolling() && frames < 100) {
    Step(1.0 / 60);
    ++frames;
  }
  EXPECT_FALSE(list->isScrolling());
  EXPECT_NEAR(frames, 29, 1);  // about one second in all, less the last 0.01
  EXPECT_FLOAT_EQ(scroll->verticalNormalizedPosition(), 0.5f);
  // The rows follow the position: 0.5 of 4600 is 2300, the window starts at item 46.
  auto ids = Ids();
  EXPECT_EQ(*std::min_element(ids.begin(), ids.end()), 46);

  list->ScrollToTarget(2, 1);
  EXPECT_FLOAT_EQ(list->scrollTarget(), 1);  // clamped
  list->ScrollToTarget(0.25f, 0);            // time 0: the next frame arrives
  Step();
  EXPECT_FALSE(list->isScrolling());
  EXPECT_FLOAT_EQ(scroll->verticalNormalizedPosition(), 0.25f);
  // Setting at once does not clamp.
  list->ScrollToTarget(1.5f);
  EXPECT_FLOAT_EQ(scroll->verticalNormalizedPosition(), 1.5f);
}

TEST_F(LoopListTest, AnimatedScrollEndsWhenTheViewCannotMove) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(3);  // 150 of content in a 400 viewport: nothing to scroll
  Step();
  float y = content()->anchoredPosition().y;
  list->ScrollToTarget(0.5f, 1);
  Step();
  EXPECT_FALSE(list->isScrolling());
  EXPECT_EQ(content()->anchoredPosition().y, y);
  EXPECT_EQ(Ids(), (std::vector<int>{0, 1, 2, -1, -1, -1, -1, -1, -1}));
  // Paused time is not "cannot move": the scroll waits.
  list->UpdateData(100);
  list->ScrollToTarget(0.5f, 1);
  engine::Time::SetTimeScale(0);
  StepFrames(3);
  EXPECT_TRUE(list->isScrolling());
  engine::Time::SetTimeScale(1);
}

TEST_F(LoopListTest, GrowingViewportAddsRowsAndShrinkingUnbindsThem) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(100);
  Rt(listGo)->SetSizeDelta({300, 600});
  list->UpdateData(100);
  EXPECT_EQ(calls.initSizes, (std::vector<int>{9, 13}));
  EXPECT_EQ(list->PoolRows().size(), 13u);
  for (LoopItem* row : list->PoolRows()) EXPECT_EQ(row->showItemNum(), 13);
  Rt(listGo)->SetSizeDelta({300, 400});
  list->UpdateData(100);
  auto rows = list->PoolRows();
  ASSERT_EQ(rows.size(), 13u);  // the pool never shrinks
  for (size_t k = 9; k < rows.size(); ++k) EXPECT_FALSE(rows[k]->go()->activeSelf()) << k;
}

TEST_F(LoopListTest, ListenerThatRebindsTheListDoesNotDisturbTheRunningLoop) {
  Make(400, 50);
  bool reentered = false;
  list->Init(PoolListener(), ItemListener([&](LoopItem* row) {
               if (reentered) return;
               reentered = true;
               // Grows the viewport and re-binds from inside a bind: the pool grows under the
               // running loop, and this row replaces its own listeners.
               Rt(listGo)->SetSizeDelta({300, 800});
               list->UpdateData(50);
               row->AddListeners({}, {});
             }),
             ItemListener());
  list->UpdateData(50);
  EXPECT_TRUE(reentered);
  auto rows = list->PoolRows();
  ASSERT_EQ(rows.size(), 17u);
  // The outer pass kept the pool size it started with: its first 9 slots are bound.
  for (size_t k = 0; k < 9; ++k) EXPECT_TRUE(rows[k]->go()->activeSelf()) << k;
  list->UpdateData(50);
  for (LoopItem* row : rows) EXPECT_TRUE(row->go()->activeSelf());
}

TEST_F(LoopListTest, ScrollViewDragCallbacksRunAfterItsOwnHandling) {
  Make(400, 50);
  InitRecording();
  list->UpdateData(100);
  std::vector<std::string> seen;
  scroll->onInitializePotentialDrag = [&](engine::PointerEventData&) { seen.push_back("potential"); };
  scroll->onBeginDrag = [&](engine::PointerEventData&) { seen.push_back(scroll->dragging() ? "begin+" : "begin-"); };
  scroll->onDrag = [&](engine::PointerEventData&) {
    seen.push_back("drag");
    scroll->onDrag = nullptr;  // replaced while it runs
  };
  scroll->onEndDrag = [&](engine::PointerEventData&) { seen.push_back(scroll->dragging() ? "end+" : "end-"); };
  engine::PointerDrag drag = engine::PointerInput::BeginDrag(listGo, {150, 100});
  drag.MoveTo({150, 200});
  drag.MoveTo({150, 300});
  drag.End();
  EXPECT_EQ(seen, (std::vector<std::string>{"potential", "begin+", "drag", "end-"}));
  EXPECT_EQ(content()->anchoredPosition().y, 200);  // the drag moved the content
  EXPECT_EQ(Ids()[0] >= 0, true);
  auto ids = Ids();
  EXPECT_EQ(*std::min_element(ids.begin(), ids.end()), 4);
}

}  // namespace

namespace {

TEST_F(LoopListTest, RowDestroyedFromItsOwnListenerLeavesTheListSound) {
  Make(400, 50);
  bool destroyed = false;
  list->Init(PoolListener(), ItemListener([&](LoopItem* row) {
               if (destroyed || row->id() != 3) return;
               destroyed = true;
               engine::Destroy(row->go());  // at the end of the frame
             }),
             ItemListener());
  list->UpdateData(20);
  ASSERT_TRUE(destroyed);
  Step();
  EXPECT_EQ(list->PoolRows().size(), 8u);  // the slot reads empty and is skipped
  list->UpdateData(20);
  scroll->SetContentAnchoredPosition({0, 120});
  list->ScrollToTarget(0, 0);
  Step();
  for (LoopItem* row : list->PoolRows()) EXPECT_GE(row->id(), 0);
}

TEST_F(LoopListTest, ScrollViewCopiesWithItsBaseFields) {
  GameObject* go = GameObject::CreateWith<RectTransform>("View");
  auto* view = go->AddComponent<console::ScrollRectMini>();
  GameObject* content = GameObject::CreateWith<RectTransform>("Content");
  content->transform()->SetParent(go->transform());
  view->content = Rt(content);
  view->horizontal = false;
  view->movementType = engine::ScrollRect::MovementType::Unrestricted;
  GameObject* copy = engine::Instantiate(go);
  auto* copied = copy->GetComponent<console::ScrollRectMini>();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->content, static_cast<RectTransform*>(copy->transform()->Find("Content")));
  EXPECT_NE(copied->content, view->content);
  EXPECT_FALSE(copied->horizontal);
  EXPECT_TRUE(copied->vertical);
  EXPECT_EQ(copied->movementType, engine::ScrollRect::MovementType::Unrestricted);
}

}  // namespace
