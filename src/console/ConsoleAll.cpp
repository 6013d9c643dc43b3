// Full console panel.
//
// [SECTION] Start-up and visibility
// [SECTION] Delivery, filters and rebuilds
// [SECTION] Opening, selection and delete
// [SECTION] List listeners
#include "console/ConsoleAll.h"

#include <algorithm>
#include <limits>

#include "console/ConsoleBottom.h"
#include "console/ConsoleInfo.h"
#include "console/LogMgr.h"
#include "console/LogView.h"
#include "console/RuntimeConsole.h"
#include "console/looplist/LoopListMini.h"
#include "console/looplist/ScrollRectMini.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"

namespace console {

namespace {
// Holds two vectors that share the same LogCache objects: _AllLogCache with the stored records and
// _AllShowLogCache with those that pass the type toggles and the search. AddLog appends to both,
// while a toggle or search edit rebuilds the shown one from the full one. UpdateData then gives
// the recycling list only a count, and the list asks for content through OnRefresh, where a row's
// id is a position in the shown vector. The shown vector must therefore be changed before
// UpdateData runs. An opened record is remembered by arrival number, which filtering does not
// change.
const engine::ComponentRegistrar<ConsoleAll> kRegister("ConsoleAll", [](auto& f) {
  f.Field("loopListMini", &ConsoleAll::loopListMini)
      .Field("btnDelete", &ConsoleAll::btnDelete)
      .Field("iptSearch", &ConsoleAll::iptSearch)
      .Field("btnInfo", &ConsoleAll::btnInfo)
      .Field("togLog", &ConsoleAll::togLog)
      .Field("togWarring", &ConsoleAll::togWarring)
      .Field("togError", &ConsoleAll::togError)
      .Field("togAndroid", &ConsoleAll::togAndroid)
      .Field("btnClose", &ConsoleAll::btnClose)
      .Field("scrollRect", &ConsoleAll::scrollRect)
      .Field("txtLogNum", &ConsoleAll::txtLogNum)
      .Field("txtWarringNum", &ConsoleAll::txtWarringNum)
      .Field("txtErrorNum", &ConsoleAll::txtErrorNum)
      .Field("txtAndroidNum", &ConsoleAll::txtAndroidNum)
      .Field("btnSelect", &ConsoleAll::btnSelect);
});
}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Start-up and visibility

void ConsoleAll::Start() {
  // The cast gives null when the transform is of another type; SetListBottom then leaves the
  // layout alone.
  if (scrollRect) _ViewsRect = dynamic_cast<engine::RectTransform*>(scrollRect->transform());
  if (loopListMini)
    loopListMini->Init(0, PoolListener::Bind(this, &ConsoleAll::OnInitDone),
                       ItemListener::Bind(this, &ConsoleAll::OnRefresh),
                       ItemListener::Bind(this, &ConsoleAll::OnRecycle));

  // The listeners hold this Ref instead of a plain pointer and do nothing once get() returns null.
  engine::Ref<ConsoleAll> self(this);
  auto call = [self](void (ConsoleAll::*m)()) {
    return [self, m] {
      if (ConsoleAll* p = self.get()) (p->*m)();
    };
  };
  auto callBool = [self](void (ConsoleAll::*m)(bool)) {
    return [self, m](bool v) {
      if (ConsoleAll* p = self.get()) (p->*m)(v);
    };
  };
  if (btnDelete) btnDelete->onClick.AddListener(call(&ConsoleAll::OnClickDelete));
  if (iptSearch)
    iptSearch->onValueChanged.AddListener([self](const std::string& txt) {
      if (ConsoleAll* p = self.get()) p->OnInputSearch(txt);
    });
  if (btnInfo) btnInfo->onClick.AddListener(call(&ConsoleAll::OnClickInfo));

  // A toggle notifies only on a change, so one that the scene already has on runs nothing here.
  if (togLog) {
    // The listener goes in before SetIsOn, so a toggle that starts off runs its handler here and
    // brings filter, shown list and counter colour into step.
    togLog->onValueChanged.AddListener(callBool(&ConsoleAll::OnTogLog));
    togLog->SetIsOn(true);
  }
  if (togWarring) {
    togWarring->onValueChanged.AddListener(callBool(&ConsoleAll::OnTogWarring));
    togWarring->SetIsOn(true);
  }
  if (togError) {
    togError->onValueChanged.AddListener(callBool(&ConsoleAll::OnTogError));
    togError->SetIsOn(true);
  }
  RuntimeConsole* root = RuntimeConsole::instance.get();
  // When the root does not receive Android lines, nothing is bound to this toggle and _IsAndroid
  // keeps its default of true.
  if (root && root->receiveAndroidLog && togAndroid) {
    togAndroid->gameObject()->SetActive(true);
    togAndroid->onValueChanged.AddListener(callBool(&ConsoleAll::OnTogAndroid));
    togAndroid->SetIsOn(true);
  }
  if (btnClose) btnClose->onClick.AddListener(call(&ConsoleAll::OnClickClose));
  if (btnSelect) btnSelect->onClick.AddListener(call(&ConsoleAll::OnClickSelect));

  // AddLog calls made before Init filled the vectors, but their UpdateData was skipped. This call
  // passes on their count if the list is initialised by now.
  UpdateData();
}

void ConsoleAll::SetActive(bool value) {
  gameObject()->SetActive(value);
  UpdateData();
}

int32_t ConsoleAll::ShownCount() const {
  size_t n = _AllShowLogCache.size();
  // Without the cap, a size of 2147483648 would become a negative count in the cast, and a
  // negative count has its own meaning for the list, as the -1 in OnClickDelete shows.
  return n > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                      : static_cast<int32_t>(n);
}

// Only an initialised list is re-bound: before Init a data update would make rows that no
// listener has seen.
void ConsoleAll::UpdateData() {
  if (loopListMini && loopListMini->isInit()) loopListMini->UpdateData(ShownCount());
}

void ConsoleAll::ShowFps(bool value) {
  // The flag is read only in OnRefresh, so rows already on screen change their column only through
  // the re-bind that follows.
  _IsFps = value;
  UpdateData();
}

void ConsoleAll::ShowMono(bool value) {
  _IsMono = value;
  UpdateData();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Delivery, filters and rebuilds

void ConsoleAll::AddLog(const LogPtr& log, int32_t fps, float mono) {
  // The filters below dereference the entry without a test of their own, so null has to stop here.
  if (!log) return;
  // Numbering starts from -1, which gives the first record number 0. At the int32 maximum the
  // number stays put, because signed overflow is undefined.
  if (_LogIndex < std::numeric_limits<int32_t>::max()) _LogIndex += 1;
  auto cache = std::make_shared<LogCache>(log, _LogIndex, fps, mono);
  _AllLogCache.push_back(cache);
  // A single append instead of a rebuild: the new record lands at the end, and sorting by
  // collector number happens only in the full rebuilds.
  AddShowLog(cache);
  UpdateLogNum();
  UpdateData();
}

// Assert and Exception have no toggle of their own and follow _IsError: with it off, an Assert
// record is hidden just like an Error one.
bool ConsoleAll::PassesType(ConsoleLogType type) const {
  switch (type) {
    case ConsoleLogType::Log: return _IsLog;
    case ConsoleLogType::Warning: return _IsWarring;
    case ConsoleLogType::Error:
    case ConsoleLogType::Assert:
    case ConsoleLogType::Exception: return _IsError;
    case ConsoleLogType::Android: return _IsAndroid;
  }
  // Reached only by a value outside the enumeration; such a record stays in the full list but is
  // not shown.
  return false;
}

bool ConsoleAll::IsSearchLog(const std::string& condition) const {
  // An empty search counts as no match here, not as a match for everything. Callers for which
  // empty means unfiltered must ask IsSearch first.
  if (_SearchStr.empty()) return false;
  // An ASCII message lower-cases by ASCII's rules alone: compared in place, without a copy.
  const bool ascii =
      std::all_of(condition.begin(), condition.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    // Only the message side is lowered, since _SearchLower already is. For 'E' the sum is 69 - 65
    // + 97 = 101, which is 'e', so "err" is found in "Net Error".
    auto lowerEquals = [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    };
    auto it = std::search(condition.begin(), condition.end(), _SearchLower.begin(), _SearchLower.end(), lowerEquals);
    return it != condition.end();
  }
  // One buffer for every other message of a rebuild.
  thread_local std::string lower;
  // The buffer still holds the text of the previous call, which must not take part in this search.
  lower.clear();
  AppendLowerText(condition, lower);
  return lower.find(_SearchLower) != std::string::npos;
}

// Applies the same two tests as SelectAllCacheLog, so appending and rebuilding select the same
// records. A filter added to one must be added to the other. The record and its log must not be
// null.
void ConsoleAll::AddShowLog(const LogCachePtr& cache) {
  if (!PassesType(cache->log->type)) return;
  if (IsSearch() && !IsSearchLog(cache->log->condition)) return;
  _AllShowLogCache.push_back(cache);
}

// The numbers are LogMgr's totals and not the sizes of the vectors here, so toggles and searches
// leave them unchanged. Without a root or a LogMgr all four show 0.
void ConsoleAll::UpdateLogNum() {
  RuntimeConsole* root = RuntimeConsole::instance.get();
  LogMgr* mgr = root ? root->logMgr() : nullptr;
  auto show = [](engine::Text* t, int32_t n) {
    if (t) t->text = std::to_string(n);
  };
  show(txtLogNum.get(), mgr ? mgr->allLog() : 0);
  show(txtWarringNum.get(), mgr ? mgr->allWarring() : 0);
  show(txtErrorNum.get(), mgr ? mgr->allError() : 0);
  show(txtAndroidNum.get(), mgr ? mgr->allAndroid() : 0);
}

// Ascending by collector number: a strict weak ordering, so records with equal numbers end in
// no defined order.
void ConsoleAll::SortShown() {
  // The comparison dereferences both record and log; the rebuilds skip null ones before they sort.
  std::sort(_AllShowLogCache.begin(), _AllShowLogCache.end(),
            [](const LogCachePtr& a, const LogCachePtr& b) { return a->log->index < b->log->index; });
}

void ConsoleAll::SelectAllCacheLog() {
  // Starts from nothing, because a filter that was just switched on must bring back records the
  // shown list no longer has. Only pointers are copied, so a record's isFull mark survives the
  // rebuild.
  _AllShowLogCache.clear();
  for (const LogCachePtr& cache : _AllLogCache) {
    if (!cache || !cache->log) continue;
    if (IsSearch() && !IsSearchLog(cache->log->condition)) continue;
    if (!PassesType(cache->log->type)) continue;
    _AllShowLogCache.push_back(cache);
  }
  SortShown();
}

// Has no IsSearch test, so an empty _SearchStr would leave the shown list empty. OnInputSearch
// calls it only after storing a non-empty text.
void ConsoleAll::SelectSearchLog(const std::string& txt) {
  (void)txt;  // the search text is _SearchStr
  _AllShowLogCache.clear();
  for (const LogCachePtr& cache : _AllLogCache) {
    if (!cache || !cache->log) continue;
    if (!IsSearchLog(cache->log->condition)) continue;
    if (!PassesType(cache->log->type)) continue;
    _AllShowLogCache.push_back(cache);
  }
  SortShown();
}

void ConsoleAll::OnTog(bool& filter, engine::Text* counter, bool value) {
  // The reference is one of the four _Is flags. It must be set before the rebuild, which reads it
  // through PassesType, and the rebuild must precede UpdateData, which reads the new size.
  filter = value;
  SelectAllCacheLog();
  UpdateData();
  if (counter) counter->color = value ? _ColTxtWhite : _ColTxtGray;
}

void ConsoleAll::OnTogLog(bool value) { OnTog(_IsLog, txtLogNum.get(), value); }
void ConsoleAll::OnTogWarring(bool value) { OnTog(_IsWarring, txtWarringNum.get(), value); }
void ConsoleAll::OnTogError(bool value) { OnTog(_IsError, txtErrorNum.get(), value); }
void ConsoleAll::OnTogAndroid(bool value) { OnTog(_IsAndroid, txtAndroidNum.get(), value); }

void ConsoleAll::OnInputSearch(const std::string& txt) {
  if (txt.empty()) {
    // The search is dropped before the handlers run, so their rebuilds go by type alone. Each
    // handler receives its own current flag: the filters stay as they are, while the list is
    // rebuilt and the counter colours are set again.
    _SearchStr.clear();
    _SearchLower.clear();
    OnTogLog(_IsLog);
    OnTogWarring(_IsWarring);
    OnTogError(_IsError);
    OnTogAndroid(_IsAndroid);
    return;
  }
  // Both strings must be stored before the rebuild, because IsSearchLog reads these members and
  // not the argument.
  _SearchStr = txt;
  _SearchLower = ToLowerText(txt);
  SelectSearchLog(txt);
  UpdateData();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Opening, selection and delete

void ConsoleAll::SetListBottom(float height) {
  // The y value lifts the lower edge of the list by height, and x stays 0 so that the left edge
  // keeps to its anchor.
  if (_ViewsRect) _ViewsRect->SetOffsetMin({0, height});
}

void ConsoleAll::ResetView() {
  RuntimeConsole* root = RuntimeConsole::instance.get();
  ConsoleBottom* bottom = root ? root->consoleBottom.get() : nullptr;
  // Without a bottom panel or its rectangle the list gets the full height, with an offset of 0.
  SetListBottom(bottom && bottom->rect ? bottom->rect->rect().height : 0);
}

void ConsoleAll::ShowFullLog(LogView* view, int32_t index) {
  (void)view;
  // Keeps at most one record open. With record 3 open, a click on 7 clears 3 and opens 7; a second
  // click on 7 takes the closing branch and sets _SelectLogIndex back to -1.
  for (const LogCachePtr& c : _AllLogCache)
    if (c && c->isFull && c->index != index) c->isFull = false;
  auto it = std::find_if(_AllLogCache.begin(), _AllLogCache.end(),
                         [index](const LogCachePtr& c) { return c && c->index == index; });
  if (it == _AllLogCache.end()) return;
  LogCachePtr record = *it;  // kept alive through the bottom panel's calls
  RuntimeConsole* root = RuntimeConsole::instance.get();
  ConsoleBottom* bottom = root ? root->consoleBottom.get() : nullptr;
  if (record->isFull) {
    record->isFull = false;
    _SelectLogIndex = -1;
    if (bottom) bottom->HideFullLog();
    ResetView();
  } else {
    record->isFull = true;
    _SelectLogIndex = index;
    // The detail area is activated before its rectangle is measured below. With a bar of 40 and a
    // detail area of 200, the list's lower edge goes to 240.
    if (bottom) bottom->ShowFullLog(record);
    float h = 0;
    if (bottom && bottom->rect) h += bottom->rect->rect().height;
    if (bottom && bottom->rectLogFull) h += bottom->rectLogFull->rect().height;
    SetListBottom(h);
  }
  // Row backgrounds follow isFull only when OnRefresh runs, so the change becomes visible through
  // this re-bind.
  UpdateData();
}

void ConsoleAll::ResetAllLogViewBg() {
  // The first hit is enough, because ShowFullLog leaves no second record open.
  auto it = std::find_if(_AllLogCache.begin(), _AllLogCache.end(), [](const LogCachePtr& c) { return c && c->isFull; });
  if (it == _AllLogCache.end()) return;
  (*it)->isFull = false;
  _SelectLogIndex = -1;
  ResetView();
  UpdateData();
}

void ConsoleAll::OnClickSelect() {
  // -1 means that no record is open.
  if (_SelectLogIndex == -1 || _AllShowLogCache.empty() || !loopListMini) return;
  // The opened record's place in the shown list (its arrival number differs from it while
  // filters or a search hide records); nothing to scroll to while it is hidden.
  auto it = std::find_if(_AllShowLogCache.begin(), _AllShowLogCache.end(),
                         [this](const LogCachePtr& c) { return c && c->index == _SelectLogIndex; });
  if (it == _AllShowLogCache.end()) return;
  const auto position = static_cast<float>(it - _AllShowLogCache.begin());
  // The first record maps to 1 and later ones move toward 0: among 10 shown records, position 0
  // gives 1.0 and position 9 gives 0.1. The divisor cannot be zero, as an empty list returned
  // above.
  float progress = 1.0f - position / static_cast<float>(_AllShowLogCache.size());
  loopListMini->ScrollToTarget(progress, _ScrollTime);
}

void ConsoleAll::OnClickDelete() {
  // The next record delivered gets number 0 again.
  _LogIndex = -1;
  _AllLogCache.clear();
  _AllShowLogCache.clear();
  RuntimeConsole* root = RuntimeConsole::instance.get();
  // LogMgr must be cleared before UpdateLogNum at the end, which reads its totals.
  if (root && root->logMgr()) root->logMgr()->ClearLog();
  if (root && root->consoleBottom) root->consoleBottom->HideFullLog();
  // With the detail area hidden, the list grows back down to the bar.
  ResetView();
  // -1 unbinds every row and makes no new ones, initialised or not.
  if (loopListMini) loopListMini->UpdateData(-1);
  UpdateLogNum();
}

void ConsoleAll::OnClickInfo() {
  RuntimeConsole* root = RuntimeConsole::instance.get();
  if (root && root->consoleInfo) root->consoleInfo->SetActive(true);
}

void ConsoleAll::OnClickClose() {
  if (RuntimeConsole* root = RuntimeConsole::instance.get()) root->HideConsoleAll();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] List listeners

void ConsoleAll::OnInitDone(const std::vector<LoopItem*>& list) {
  // Ids from an earlier initialisation must not remain beside the new rows. The map spares
  // OnRefresh a component lookup on each bind.
  _AllLoopItem.clear();
  for (LoopItem* row : list)
    if (row) _AllLoopItem[row->instanceId()] = engine::Ref<LogView>(row->go()->GetComponent<LogView>());
}

void ConsoleAll::OnRefresh(LoopItem* item) {
  if (!item) return;
  auto it = _AllLoopItem.find(item->instanceId());
  // The id must be a valid position in the shown vector: with 5 shown records, 0 to 4 pass. Rows
  // unknown to the map are skipped too.
  if (it == _AllLoopItem.end() || item->id() < 0 || static_cast<size_t>(item->id()) >= _AllShowLogCache.size()) return;
  LogView* view = it->second.get();
  if (!view) return;
  const LogCachePtr& record = _AllShowLogCache[static_cast<size_t>(item->id())];
  view->SetLog(record);
  view->ShowFps(_IsFps);
  view->ShowMono(_IsMono);
  // A recycled row may still carry the look of another record, so the background is set in both
  // cases.
  if (record->isFull)
    view->SetFullBgColor();
  else
    view->SetBgColor(item->id());
}

// Nothing to undo: OnRefresh sets the record, columns and background again when the row is next
// used.
void ConsoleAll::OnRecycle(LoopItem* item) { (void)item; }

}  // namespace console
