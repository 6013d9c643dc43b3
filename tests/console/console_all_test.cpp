// Full console panel: delivery while hidden, filters, search, rebuild order, rows, opening and
// closing entries, the scroll to the opened entry, delete and following the bottom.
#include "console/ConsoleAll.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/ConsoleBottom.h"
#include "console/LogMgr.h"
#include "console/LogView.h"
#include "console/looplist/LoopListMini.h"
#include "console/looplist/ScrollRectMini.h"
#include "console_test_support.h"
#include "platform/engine/Debug.h"
#include "platform/engine/PointerInput.h"
#include "platform/engine/RectTransform.h"

using namespace console_test;
using console::ConsoleAll;
using console::ConsoleLogType;
using console::Log;
using console::LogView;
using console::LoopItem;

namespace {

class ConsoleAllTest : public ConsoleFixture {
 protected:
  void Open(console::ConsoleSceneOptions options = {}) {
    Build(options);
    all = root->consoleAll.get();
    bottom = root->consoleBottom.get();
    Step();
  }
  // Expands the console and runs the panel's start-up.
  void Expand() {
    root->ShowConsoleAll();
    Step();
  }
  // Hands the panel one entry as the root does, with a chosen collector number.
  void Deliver(const std::string& condition, ConsoleLogType type, int32_t index, const std::string& trace = "",
               int32_t fps = 60, float mono = 1.5f) {
    all->AddLog(std::make_shared<const Log>(condition, trace, type, index), fps, mono);
  }
  // The shown rows in list order (by their bound id).
  std::vector<LoopItem*> ShownRows() const {
    std::vector<LoopItem*> rows;
    for (LoopItem* r : all->loopListMini->PoolRows())
      if (r->go()->activeSelf() && r->id() >= 0) rows.push_back(r);
    std::sort(rows.begin(), rows.end(), [](LoopItem* a, LoopItem* b) { return a->id() < b->id(); });
    return rows;
  }
  LogView* ViewOf(int32_t id) const {
    for (LoopItem* r : ShownRows())
      if (r->id() == id) return r->go()->GetComponent<LogView>();
    return nullptr;
  }
  std::vector<std::string> ShownTexts() const {
    std::vector<std::string> out;
    for (LoopItem* r : ShownRows()) out.push_back(r->go()->GetComponent<LogView>()->txtContent->text);
    return out;
  }
  std::vector<std::string> ShownRecords() const {
    std::vector<std::string> out;
    for (const auto& c : all->allShowLogCache()) out.push_back(c->log->condition);
    return out;
  }
  void Tap(engine::Component* c) { engine::PointerInput::Tap(c->gameObject(), {10, 10}); }
  float ListBottom() const { return all->viewsRect()->offsetMin().y; }

  ConsoleAll* all = nullptr;
  console::ConsoleBottom* bottom = nullptr;
};

TEST_F(ConsoleAllTest, EntriesDeliveredWhileHiddenAppearFilteredOnFirstShow) {
  Open();
  engine::Debug::Log("first");
  engine::Debug::LogWarning("second");
  engine::Debug::LogError("third");
  Step();
  ASSERT_EQ(all->allLogCache().size(), 3u);
  EXPECT_EQ(all->allLogCache()[0]->index, 0);  // arrival numbers from 0
  EXPECT_EQ(all->allLogCache()[2]->index, 2);
  EXPECT_TRUE(all->loopListMini->PoolRows().empty());  // no rows before the first show
  EXPECT_EQ(all->allLogCache()[1]->fps, root->fps());

  Expand();
  ASSERT_TRUE(all->loopListMini->isInit());
  // 1920 - 80 (toolbar) - 120 (bar) = 1720 high with 60-high rows: 29 slots + 1.
  EXPECT_EQ(all->loopListMini->PoolRows().size(), 30u);
  EXPECT_EQ(all->mappedViews(), 30u);
  EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(all->txtLogNum->text, "1");
  EXPECT_EQ(all->txtWarringNum->text, "1");
  EXPECT_EQ(all->txtErrorNum->text, "1");
  EXPECT_EQ(all->txtAndroidNum->text, "0");
  EXPECT_TRUE(all->togAndroid->gameObject()->activeSelf());  // the console takes Android lines
  EXPECT_EQ(ListBottom(), 120);

  // Delivered while shown: a row at once.
  engine::Debug::Log("fourth");
  Step();
  EXPECT_EQ(ShownTexts().back(), "fourth");
}

TEST_F(ConsoleAllTest, AndroidToggleStaysOffScreenWithoutAndroidLines) {
  console::ConsoleSceneOptions options;
  options.receiveAndroidLog = false;
  Open(options);
  Expand();
  EXPECT_FALSE(all->togAndroid->gameObject()->activeSelf());
  EXPECT_TRUE(all->isAndroid());
  Deliver("android", ConsoleLogType::Android, 0);
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"android"});
}

TEST_F(ConsoleAllTest, RowsShowTextIconColumnsAndZebraStripes) {
  Open();
  Expand();
  Deliver("a log", ConsoleLogType::Log, 0, "", 58, 3.14f);
  Deliver("an assert", ConsoleLogType::Assert, 1);
  Deliver("a warning", ConsoleLogType::Warning, 2);
  Deliver("from android", ConsoleLogType::Android, 3);
  LogView* v0 = ViewOf(0);
  ASSERT_NE(v0, nullptr);
  EXPECT_EQ(v0->txtContent->text, "a log");
  EXPECT_EQ(v0->imgType->sprite, "console_log");
  EXPECT_EQ(v0->txtFps->text, "58");
  EXPECT_EQ(v0->txtMono->text, "3.1");
  EXPECT_EQ(ViewOf(1)->imgType->sprite, "console_error");  // Assert shows the error icon
  EXPECT_EQ(ViewOf(2)->imgType->sprite, "console_warring");
  EXPECT_EQ(ViewOf(3)->imgType->sprite, "console_android");

  const engine::Color black{56 / 255.0f, 56 / 255.0f, 56 / 255.0f, 1}, white{75 / 255.0f, 75 / 255.0f, 75 / 255.0f, 1};
  EXPECT_FLOAT_EQ(black.r, 0.21960784f);
  for (int id = 0; id < 4; ++id) EXPECT_EQ(ViewOf(id)->btnContent->image()->color, id % 2 ? white : black) << id;

  // Columns follow the bar's switches; every row is re-bound.
  EXPECT_FALSE(v0->imgFrame->gameObject()->activeSelf());
  EXPECT_FALSE(v0->imgMono->gameObject()->activeSelf());
  Tap(bottom->togFps.get());
  EXPECT_TRUE(all->isFps());
  for (LoopItem* r : ShownRows()) EXPECT_TRUE(r->go()->GetComponent<LogView>()->imgFrame->gameObject()->activeSelf());
  Tap(bottom->togMono.get());
  EXPECT_TRUE(v0->imgMono->gameObject()->activeSelf());
  Tap(bottom->togFps.get());
  EXPECT_FALSE(v0->imgFrame->gameObject()->activeSelf());

  // The view's own helpers.
  EXPECT_TRUE(v0->Check("A LOG"));
  EXPECT_FALSE(v0->Check("assert"));
  v0->Dispose();
  EXPECT_FALSE(v0->gameObject()->activeSelf());
  EXPECT_EQ(v0->fps(), 0);
  EXPECT_EQ(v0->txtFps->text, "");
  EXPECT_EQ(v0->txtMono->text, "");
}

TEST_F(ConsoleAllTest, TypeTogglesFilterAndColourTheirCounters) {
  Open();
  Expand();
  engine::Debug::Log("log one");
  engine::Debug::LogWarning("warn one");
  Step();
  Deliver("an assert", ConsoleLogType::Assert, 10);
  EXPECT_EQ(all->txtErrorNum->text, "0");  // asserts change none of the counters

  Tap(all->togLog.get());  // off
  EXPECT_FALSE(all->isLog());
  EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"warn one", "an assert"}));
  EXPECT_EQ(all->txtLogNum->color, ConsoleAll::kColTxtGray);
  engine::Debug::Log("log two");
  Step();
  EXPECT_EQ(all->txtLogNum->text, "2");  // counted, not shown
  EXPECT_EQ(ShownTexts().size(), 2u);

  Tap(all->togError.get());
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"warn one"});
  Tap(all->togError.get());
  Tap(all->togLog.get());  // on: shown again, white again
  EXPECT_EQ(all->txtLogNum->color, ConsoleAll::kColTxtWhite);
  // Rebuilt in collector-number order: the assert was delivered with number 10.
  EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"log one", "warn one", "log two", "an assert"}));
  EXPECT_EQ(all->txtLogNum->text, "2");
  EXPECT_EQ(all->txtWarringNum->text, "1");
}

TEST_F(ConsoleAllTest, SearchIsCaseInsensitiveOnTheMessageOnly) {
  Open();
  Expand();
  Deliver("Disk Error on read", ConsoleLogType::Log, 0);
  Deliver("all fine", ConsoleLogType::Log, 1, "error in the trace");
  Deliver("an error here", ConsoleLogType::Warning, 2);
  Deliver("错误 ERROR 中文", ConsoleLogType::Log, 3);
  all->iptSearch->SetText("ERROR");
  EXPECT_EQ(all->searchStr(), "ERROR");
  EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"Disk Error on read", "an error here", "错误 ERROR 中文"}));
  all->iptSearch->SetText("错误");
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"错误 ERROR 中文"});
  all->iptSearch->SetText("eRRor");

  // A new entry that does not contain the text is recorded and counted, not shown.
  Deliver("unrelated", ConsoleLogType::Log, 4);
  Deliver("one more ERROR", ConsoleLogType::Log, 5);
  EXPECT_EQ(all->allLogCache().size(), 6u);
  EXPECT_EQ(ShownRecords().back(), "one more ERROR");
  EXPECT_EQ(ShownRecords().size(), 4u);

  // Search and type filters combine.
  Tap(all->togWarring.get());
  EXPECT_EQ(ShownRecords().size(), 3u);
  Tap(all->togWarring.get());

  // Clearing the field shows every entry of the switched-on types again.
  all->iptSearch->SetText("");
  EXPECT_EQ(all->searchStr(), "");
  EXPECT_EQ(ShownRecords().size(), 6u);
}

// Lower-casing follows the locale's case rules, not only ASCII's, on both sides of the search.
TEST_F(ConsoleAllTest, SearchLowerCasesBeyondAscii) {
  Open();
  Expand();
  struct Case {
    const char* search;
    const char* message;
    bool found;
  } cases[] = {
      {"ärger", "Großer ÄRGER im Netz", true}, {"ÄRGER", "kein ärger", true},
      {"привет", "ПРИВЕТ, мир", true},         {"ΣΟΦΊΑ", "σοφία", true},
      {"ÇAĞ", "çağrı başarısız", true},        {"ärger", "ARGER", false},
      {"abc", "\xff\xfe ABC", true},  // bytes that are not UTF-8 stay as they are
      {"\xff", "\xff\xfe ABC", true},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    Tap(all->btnDelete.get());
    Deliver(c.message, ConsoleLogType::Log, n++);
    Deliver("unrelated", ConsoleLogType::Log, n++);
    all->iptSearch->SetText(c.search);
    EXPECT_EQ(ShownTexts(), c.found ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    all->iptSearch->SetText("");
  }
  EXPECT_EQ(console::ToLowerText("ÄÖÜ ПРИВЕТ ΑΒΓ ABC 中文"), "äöü привет αβγ abc 中文");
  // Malformed and overlong sequences, lone continuation bytes and surrogates are kept byte for byte.
  struct Bytes {
    const char* in;
    const char* out;
  } bytes[] = {
      {"\xc0\xc1", "\xc0\xc1"},
      {"\x80"
       "A",
       "\x80"
       "a"},
      {"\xed\xa0\x80", "\xed\xa0\x80"},
      {"\xf5\x80\x80\x80", "\xf5\x80\x80\x80"},
      {"\xc3", "\xc3"},
      {"\xc3\x84", "\xc3\xa4"},
  };
  for (const Bytes& b : bytes) EXPECT_EQ(console::ToLowerText(b.in), b.out);
}

// The scroll to the opened entry goes to its place in the shown list, also while filters or a
// search hide other records.
TEST_F(ConsoleAllTest, SelectScrollsToThePlaceOfTheOpenedEntryInTheShownList) {
  struct Case {
    const char* what;
    bool warnings;  // the warning toggle stays on
    const char* search;
    int32_t opened;  // arrival number of the opened record
    float target;    // -1: no scroll
  } cases[] = {
      {"all shown", true, "", 6, 1 - 6.0f / 10},
      {"warnings hidden", false, "", 6, 1 - 3.0f / 5},
      {"search", true, "even", 8, 1 - 4.0f / 5},
      {"opened record hidden", false, "", 7, -1},
  };
  Open();
  Expand();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tap(all->btnDelete.get());
    // Arrival numbers 0..9: even ones are Log entries, odd ones warnings.
    for (int i = 0; i < 10; ++i)
      Deliver((i % 2 == 0 ? "even " : "odd ") + std::to_string(i),
              i % 2 == 0 ? ConsoleLogType::Log : ConsoleLogType::Warning, i);
    all->ShowFullLog(nullptr, c.opened);
    if (!c.warnings) Tap(all->togWarring.get());
    if (*c.search) all->iptSearch->SetText(c.search);
    all->loopListMini->ScrollToTarget(1, 0);
    Step();
    Tap(all->btnSelect.get());
    if (c.target < 0) {
      EXPECT_FALSE(all->loopListMini->isScrolling());
      EXPECT_FLOAT_EQ(all->loopListMini->scrollTarget(), 1);
    } else {
      EXPECT_TRUE(all->loopListMini->isScrolling());
      EXPECT_FLOAT_EQ(all->loopListMini->scrollTarget(), c.target);
    }
    all->iptSearch->SetText("");
    if (!c.warnings) Tap(all->togWarring.get());
    Step();
  }
}

TEST_F(ConsoleAllTest, RebuildsOrderByCollectorNumberAppendsKeepArrivalOrder) {
  Open();
  Expand();
  // Entries still pending at a clear keep their old, higher numbers.
  Deliver("pending 7", ConsoleLogType::Log, 7);
  Deliver("after clear 0", ConsoleLogType::Log, 0);
  Deliver("after clear 1", ConsoleLogType::Log, 1);
  EXPECT_EQ(ShownRecords(), (std::vector<std::string>{"pending 7", "after clear 0", "after clear 1"}));
  Tap(all->togLog.get());
  Tap(all->togLog.get());
  EXPECT_EQ(ShownRecords(), (std::vector<std::string>{"after clear 0", "after clear 1", "pending 7"}));
  EXPECT_EQ(ShownTexts(), ShownRecords());
  all->iptSearch->SetText("clear");
  EXPECT_EQ(ShownRecords(), (std::vector<std::string>{"after clear 0", "after clear 1"}));
  // Arrival numbers stay with the records.
  EXPECT_EQ(all->allShowLogCache()[0]->index, 1);
}

TEST_F(ConsoleAllTest, ClickingRowsOpensMovesAndClosesTheDetail) {
  Open();
  Expand();
  for (int i = 0; i < 3; ++i) Deliver("entry " + std::to_string(i), ConsoleLogType::Log, i, "trace");
  LogView* v1 = ViewOf(1);
  Tap(v1->btnContent.get());
  EXPECT_EQ(all->selectLogIndex(), 1);
  EXPECT_TRUE(bottom->goLogFull->activeSelf());
  EXPECT_EQ(bottom->txtContent->text, "<b>entry 1</b>\n<size=12>trace</size>");
  EXPECT_EQ(ListBottom(), 120 + 360);
  EXPECT_EQ(ViewOf(1)->btnContent->image()->color, (engine::Color{44 / 255.0f, 93 / 255.0f, 135 / 255.0f, 1}));
  EXPECT_TRUE(all->allLogCache()[1]->isFull);

  // Another row moves the opening.
  Tap(ViewOf(2)->btnContent.get());
  EXPECT_EQ(all->selectLogIndex(), 2);
  EXPECT_FALSE(all->allLogCache()[1]->isFull);
  EXPECT_TRUE(all->allLogCache()[2]->isFull);
  EXPECT_EQ(ViewOf(1)->btnContent->image()->color, ViewOf(1)->colItemWhite());
  EXPECT_EQ(ViewOf(2)->btnContent->image()->color, ViewOf(2)->colItemBlue());

  // A second click on it closes it.
  Tap(ViewOf(2)->btnContent.get());
  EXPECT_EQ(all->selectLogIndex(), -1);
  EXPECT_FALSE(bottom->goLogFull->activeSelf());
  EXPECT_EQ(ListBottom(), 120);
  EXPECT_EQ(ViewOf(2)->btnContent->image()->color, ViewOf(2)->colItemBlack());
  for (const auto& c : all->allLogCache()) EXPECT_FALSE(c->isFull);

  // A click for an arrival number no record has does nothing.
  all->ShowFullLog(nullptr, 99);
  EXPECT_EQ(all->selectLogIndex(), -1);

  // The bar's close button un-marks the row and restores the layout.
  Tap(ViewOf(0)->btnContent.get());
  Tap(bottom->btnClose.get());
  EXPECT_FALSE(bottom->goLogFull->activeSelf());
  EXPECT_EQ(all->selectLogIndex(), -1);
  EXPECT_EQ(ListBottom(), 120);
  EXPECT_EQ(ViewOf(0)->btnContent->image()->color, ViewOf(0)->colItemBlack());
}

TEST_F(ConsoleAllTest, SelectScrollsToTheOpenedEntry) {
  Open();
  Expand();
  Tap(all->btnSelect.get());  // nothing shown: nothing
  EXPECT_FALSE(all->loopListMini->isScrolling());
  for (int i = 0; i < 10; ++i) Deliver("entry " + std::to_string(i), ConsoleLogType::Log, i);
  Tap(all->btnSelect.get());  // nothing opened: nothing
  EXPECT_FALSE(all->loopListMini->isScrolling());

  Tap(ViewOf(5)->btnContent.get());
  Tap(all->btnSelect.get());
  EXPECT_TRUE(all->loopListMini->isScrolling());
  EXPECT_FLOAT_EQ(all->loopListMini->scrollTarget(), 0.5f);
  EXPECT_FLOAT_EQ(all->loopListMini->scrollTime(), 1);
  // Ten rows fit in the view: there is nothing to scroll, so the scroll ends in its first frame.
  Step();
  EXPECT_FALSE(all->loopListMini->isScrolling());

  // Closed again: the select button does nothing more.
  Tap(ViewOf(5)->btnContent.get());
  all->loopListMini->ScrollToTarget(1, 0);
  Step();
  Tap(all->btnSelect.get());
  EXPECT_FLOAT_EQ(all->loopListMini->scrollTarget(), 1);
}

TEST_F(ConsoleAllTest, SelectAnimatesAWholeListPerSecond) {
  Open();
  Expand();
  for (int i = 0; i < 100; ++i) Deliver("entry " + std::to_string(i), ConsoleLogType::Log, i);
  all->loopListMini->ScrollToTarget(1);  // top
  Tap(ViewOf(0)->btnContent.get());
  all->ShowFullLog(nullptr, 25);  // as a click on the row of record 25
  Tap(all->btnSelect.get());
  EXPECT_FLOAT_EQ(all->loopListMini->scrollTarget(), 0.75f);
  StepFrames(15, 1.0 / 60);  // a quarter second: a quarter of the range, all of it
  EXPECT_FALSE(all->loopListMini->isScrolling());
  EXPECT_FLOAT_EQ(all->scrollRect->verticalNormalizedPosition(), 0.75f);
}

TEST_F(ConsoleAllTest, DeleteEmptiesThePanelAndKeepsFiltersAndSearch) {
  Open();
  Expand();
  engine::Debug::Log("one");
  engine::Debug::LogWarning("two");
  Step();
  Tap(ViewOf(0)->btnContent.get());
  Tap(all->togWarring.get());
  all->iptSearch->SetText("o");
  Tap(all->btnDelete.get());
  EXPECT_TRUE(all->allLogCache().empty());
  EXPECT_TRUE(all->allShowLogCache().empty());
  EXPECT_EQ(all->logIndex(), -1);
  EXPECT_FALSE(bottom->goLogFull->activeSelf());
  EXPECT_EQ(ListBottom(), 120);
  EXPECT_TRUE(ShownRows().empty());
  for (LoopItem* r : all->loopListMini->PoolRows()) EXPECT_FALSE(r->go()->activeSelf());
  EXPECT_EQ(all->scrollRect->content->sizeDelta().y, 0);
  for (auto* t : {all->txtLogNum.get(), all->txtWarringNum.get(), all->txtErrorNum.get(), all->txtAndroidNum.get()})
    EXPECT_EQ(t->text, "0");
  EXPECT_EQ(mini->logCount(), 0);  // the collector cleared the badge too
  EXPECT_EQ(all->searchStr(), "o");
  EXPECT_EQ(all->iptSearch->text(), "o");
  EXPECT_FALSE(all->isWarring());
  EXPECT_EQ(all->selectLogIndex(), 0);  // kept as it was

  engine::Debug::Log("three o");
  Step();
  ASSERT_EQ(all->allLogCache().size(), 1u);
  EXPECT_EQ(all->allLogCache()[0]->index, 0);  // numbering restarts
  EXPECT_EQ(all->allLogCache()[0]->log->index, 0);
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"three o"});
}

TEST_F(ConsoleAllTest, NewEntriesFollowTheBottomOnlyWhenAtIt) {
  Open();
  Expand();
  for (int i = 0; i < 100; ++i) Deliver("entry " + std::to_string(i), ConsoleLogType::Log, i);
  Step();  // the first position notice
  all->loopListMini->ScrollToTarget(0);
  ASSERT_TRUE(all->loopListMini->isAtBottom());
  Deliver("newest", ConsoleLogType::Log, 100);
  EXPECT_FLOAT_EQ(all->scrollRect->verticalNormalizedPosition(), 0);
  EXPECT_EQ(ShownTexts().back(), "newest");

  all->loopListMini->ScrollToTarget(0.5f);
  float y = all->scrollRect->content->anchoredPosition().y;
  Deliver("not followed", ConsoleLogType::Log, 101);
  EXPECT_EQ(all->scrollRect->content->anchoredPosition().y, y);
  EXPECT_NE(ShownTexts().back(), "not followed");
}

// Scrolled up from the bottom, a search that leaves a few records shrinks the content: the
// clamped list moves back into view by the end of the frame, without a drag or a new entry.
TEST_F(ConsoleAllTest, ASearchThatShrinksTheListBringsItsRowsIntoView) {
  Open();
  Expand();
  for (int i = 0; i < 100; ++i)
    Deliver((i % 20 == 0 ? "match " : "filler ") + std::to_string(i), ConsoleLogType::Log, i);
  Step();
  all->loopListMini->ScrollToTarget(0);
  Step();
  all->loopListMini->ScrollToTarget(0.1f);  // up from the bottom
  Step();
  ASSERT_FALSE(all->loopListMini->isAtBottom());
  ASSERT_GT(all->scrollRect->content->anchoredPosition().y, 1000);

  all->iptSearch->SetText("match");
  Step();
  EXPECT_EQ(ShownRecords().size(), 5u);
  EXPECT_FLOAT_EQ(all->scrollRect->content->anchoredPosition().y, 0);
  EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"match 0", "match 20", "match 40", "match 60", "match 80"}));
  for (LoopItem* row : ShownRows())
    EXPECT_EQ(row->rect()->anchoredPosition().y, -row->rect()->rect().height * row->id());
}

TEST_F(ConsoleAllTest, InfoAndCloseButtons) {
  Open();
  Expand();
  Tap(all->btnInfo.get());
  EXPECT_TRUE(root->consoleInfo->gameObject()->activeSelf());
  Tap(all->btnClose.get());
  EXPECT_FALSE(all->gameObject()->activeSelf());
  EXPECT_FALSE(bottom->gameObject()->activeSelf());
  EXPECT_TRUE(mini->gameObject()->activeSelf());
  // Hidden: still recorded; shown again: re-bound.
  Deliver("while hidden", ConsoleLogType::Log, 0);
  root->ShowConsoleAll();
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{"while hidden"});
}

}  // namespace
