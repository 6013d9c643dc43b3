// ConsoleAll: the console's full panel. Keeps a record (LogCache) of every entry delivered since
// the last delete, shown or not; shows the records that pass four type toggles and a search
// text in a recycling list of LogView rows; shows the collector's four counters; opens one
// record in the bottom panel's detail area and scrolls back to it; deletes everything.
//
// Start-up runs in Start, the first frame the panel is active: the list is initialised with
// no data, the widgets are bound and the records collected so far are shown.
// SetActive and AddLog stay virtual so that tests can observe the console root.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/Log.h"
#include "console/LogCache.h"
#include "console/looplist/LoopItem.h"
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Widgets.h"

namespace engine {
class RectTransform;
}

namespace console {

class LoopListMini;
class LogView;
class ScrollRectMini;

class ConsoleAll : public engine::Component {
 public:
  // Scene-given references.
  engine::Ref<LoopListMini> loopListMini;
  engine::Ref<engine::Button> btnDelete;
  engine::Ref<engine::InputField> iptSearch;
  engine::Ref<engine::Button> btnInfo;
  engine::Ref<engine::Toggle> togLog, togWarring, togError, togAndroid;
  engine::Ref<engine::Button> btnClose;
  engine::Ref<ScrollRectMini> scrollRect;
  engine::Ref<engine::Text> txtLogNum, txtWarringNum, txtErrorNum, txtAndroidNum;
  engine::Ref<engine::Button> btnSelect;

  void Start() override;

  // Shows or hides the panel; then re-binds an initialised list.
  virtual void SetActive(bool value);
  // One drained entry with the root's FPS and heap figures at delivery: recorded, shown when it
  // passes the filters, counters refreshed, list re-bound.
  virtual void AddLog(const LogPtr& log, int32_t fps, float mono);

  // The rows' FPS and memory columns; re-binds the list.
  void ShowFps(bool value);
  void ShowMono(bool value);
  // A row's click: opens the record with this arrival number, or closes it when it is open.
  void ShowFullLog(LogView* view, int32_t index);
  // Un-opens the opened record and restores the list's layout.
  void ResetAllLogViewBg();
  // The list ends where the bottom bar begins.
  void ResetView();
  // Re-binds the list with the number of shown records.
  void UpdateData();

  // The list's listeners.
  void OnInitDone(const std::vector<LoopItem*>& list);
  void OnRefresh(LoopItem* item);
  void OnRecycle(LoopItem* item);

  // Widget handlers.
  void OnClickDelete();
  void OnInputSearch(const std::string& txt);
  void OnClickInfo();
  void OnTogLog(bool value);
  void OnTogWarring(bool value);
  void OnTogError(bool value);
  void OnTogAndroid(bool value);
  void OnClickClose();
  void OnClickSelect();

  // Read access for the console's owner and tests.
  const std::vector<LogCachePtr>& allLogCache() const { return _AllLogCache; }
  const std::vector<LogCachePtr>& allShowLogCache() const { return _AllShowLogCache; }
  int32_t logIndex() const { return _LogIndex; }
  int32_t selectLogIndex() const { return _SelectLogIndex; }
  const std::string& searchStr() const { return _SearchStr; }
  bool isLog() const { return _IsLog; }
  bool isWarring() const { return _IsWarring; }
  bool isError() const { return _IsError; }
  bool isAndroid() const { return _IsAndroid; }
  bool isFps() const { return _IsFps; }
  bool isMono() const { return _IsMono; }
  engine::RectTransform* viewsRect() const { return _ViewsRect; }
  size_t mappedViews() const { return _AllLoopItem.size(); }
  static constexpr engine::Color kColTxtWhite{1, 1, 1, 1};
  static constexpr engine::Color kColTxtGray{125 / 255.0f, 125 / 255.0f, 125 / 255.0f, 1};

 private:
  void AddShowLog(const LogCachePtr& cache);
  void UpdateLogNum();
  void SelectAllCacheLog();
  void SelectSearchLog(const std::string& txt);
  bool IsSearch() const { return !_SearchStr.empty(); }
  bool IsSearchLog(const std::string& condition) const;
  bool PassesType(ConsoleLogType type) const;
  void SortShown();
  void SetListBottom(float height);
  int32_t ShownCount() const;
  void OnTog(bool& filter, engine::Text* counter, bool value);

  bool _IsLog = true, _IsWarring = true, _IsError = true, _IsAndroid = true;
  std::string _SearchStr;
  std::string _SearchLower;  // _SearchStr lower-cased once per edit
  bool _IsFps = false, _IsMono = false;
  int32_t _LogIndex = -1;
  int32_t _SelectLogIndex = -1;
  const float _ScrollTime = 1;
  engine::RectTransform* _ViewsRect = nullptr;
  std::vector<LogCachePtr> _AllLogCache;
  std::vector<LogCachePtr> _AllShowLogCache;
  std::unordered_map<int32_t, engine::Ref<LogView>> _AllLoopItem;
  engine::Color _ColTxtWhite = kColTxtWhite;
  engine::Color _ColTxtGray = kColTxtGray;
};

}  // namespace console
