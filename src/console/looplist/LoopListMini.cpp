// Recycling list: public operations.
#include "console/looplist/LoopListMini.h"

#include "platform/engine/Math.h"

namespace console {

// Sets the list up, gives it new row counts and scrolls it, using state and row handling inherited
// from the base. Init comes first and registers the listeners before it makes the pool, since rows
// keep the listeners they were made with. The timed scroll only records a flag, target and
// duration here, while the untimed one moves the scroll view at once.
void LoopListMini::Init(const PoolListener& onDone, const ItemListener& onRefresh, const ItemListener& onRecycle) {
  Init(0, onDone, onRefresh, onRecycle);
}

void LoopListMini::Init(int32_t dataCount, const PoolListener& onDone, const ItemListener& onRefresh,
                        const ItemListener& onRecycle) {
  _DataMaxCount = dataCount;
  if (onDone) AddInitListener(onDone);
  if (onRefresh) AddRefreshListener(onRefresh);
  if (onRecycle) AddRecycleListener(onRecycle);
  InitItem();
  _IsInit = true;
}

void LoopListMini::UpdateData(int32_t maxCount) {
  UpdateSize();
  UpdateContentSize(maxCount);
  RefreshAllItem();
}

void LoopListMini::ScrollToTarget(float progress, float time) {
  // Zero passes this test, so only negative times leave a running scroll untouched.
  if (time < 0) return;
  _IsScrolling = true;
  _ScrollTarget = engine::Clamp01(progress);
  _ScrollTime = time;
}

void LoopListMini::ScrollToTarget(float progress) {
  if (!_ScrollRect) return;
  if (IsVertical(loopType))
    _ScrollRect->SetVerticalNormalizedPosition(progress);
  else
    _ScrollRect->SetHorizontalNormalizedPosition(progress);
}

void LoopListMini::AddInitListener(const PoolListener& cb) { _OnInitDone.Add(cb); }
void LoopListMini::AddRefreshListener(const ItemListener& cb) { _OnRefresh.Add(cb); }
void LoopListMini::AddRecycleListener(const ItemListener& cb) { _OnRecycle.Add(cb); }

}  // namespace console
