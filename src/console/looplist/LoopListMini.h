// LoopListMini: the recycling list's public operations; owners hold this type.
//
//   list->Init(PoolListener::Bind(this, &Owner::OnInitDone),
//              ItemListener::Bind(this, &Owner::OnRefresh),
//              ItemListener::Bind(this, &Owner::OnRecycle));   // once
//   list->UpdateData(count);          // whenever the count, the viewport or the data changes
//   list->ScrollToTarget(0.5f, 1.0f); // animated: the whole range 0..1 per second
#pragma once

#include <cstdint>

#include "console/looplist/LoopListBase.h"

namespace console {

class LoopListMini : public LoopListBase {
 public:
  void Init(const PoolListener& onDone, const ItemListener& onRefresh, const ItemListener& onRecycle);
  // Registers the given listeners (init, refresh, recycle), makes the pool, sets isInit.
  // Meant to run once: a second call adds another pool's worth of rows.
  void Init(int32_t dataCount, const PoolListener& onDone, const ItemListener& onRefresh,
            const ItemListener& onRecycle);
  // Measures, sets the data count and content length, then re-binds every row.
  void UpdateData(int32_t maxCount);
  // Starts an animated scroll to progress (clamped to 0..1) at a speed of the whole range per
  // `time` seconds of scaled time; a negative time does nothing. It ends on arrival, or in the
  // first frame in which the view cannot move towards the target.
  void ScrollToTarget(float progress, float time);
  // Sets the normalised position on the list's axis at once (not clamped).
  void ScrollToTarget(float progress);
  // Each first removes an equal listener, then appends: registered at most once, and a repeat
  // moves it to the end. Rows made earlier keep the listeners they were made with.
  void AddInitListener(const PoolListener& cb);
  void AddRefreshListener(const ItemListener& cb);
  void AddRecycleListener(const ItemListener& cb);

  int initListenerCount() const { return _OnInitDone.count(); }
  int refreshListenerCount() const { return _OnRefresh.count(); }
  int recycleListenerCount() const { return _OnRecycle.count(); }
};

}  // namespace console
