// LoopListBase: a recycling list. Shows a data set of any length in a scroll view with a fixed
// pool of rows: ceil(viewport / slot) + 1, where a slot is a row length plus `offset`. Rows that
// leave the visible window of indices are re-bound to an index on its other side (LoopItem).
//
// The list sits on the scroll view's object (a ScrollRectMini, whose own rectangle is the
// viewport); `item` is the row template, cloned under the scroll view's content. Owners hold a
// LoopListMini and fill rows in their refresh listener.
//
// Listeners: init (the whole pool, after it was made or grew), recycle (a row dropped what it
// showed, also just before every bind) and refresh (a row was bound to its id).
// Driven by the scroll view's position-changed notice (OnScroll), the owner's calls and Update,
// which runs an animated scroll.
#pragma once

#include <cstdint>
#include <vector>

#include "console/looplist/LoopItem.h"
#include "console/looplist/LoopListener.h"
#include "console/looplist/LoopType.h"
#include "console/looplist/ScrollRectMini.h"
#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/Math.h"

namespace engine {
class RectTransform;
}

namespace console {

using PoolListener = LoopListener<const std::vector<LoopItem*>&>;
using PoolListeners = ListenerList<const std::vector<LoopItem*>&>;

class LoopListBase : public engine::Component {
 public:
  // Configuration (scene data).
  LoopType loopType = LoopType::UpToBottom;
  engine::GameObject* item = nullptr;
  float offset = 0;

  // Finds the rectangles and the scroll view and subscribes to its position notice.
  void Awake() override;
  void OnDestroy() override;
  // Runs an animated scroll, then re-binds every row, each frame until it arrives.
  void Update() override;

  // Measures the viewport and the template and recomputes the wanted pool size.
  void UpdateSize();

  // The pool, in slot order (a destroyed row reads null and is skipped).
  const std::vector<engine::Ref<LoopItem>>& allLoopItem() const { return _AllLoopItem; }
  ScrollRectMini* scrollRect() const { return _ScrollRect; }
  bool isInit() const { return _IsInit; }
  bool isScrolling() const { return _IsScrolling; }
  int32_t showCount() const { return _ShowCount; }
  int32_t dataMaxCount() const { return _DataMaxCount; }
  float scrollSize() const { return _ScrollSize; }
  float itemSize() const { return _ItemSize; }
  bool isAtBottom() const { return _IsAtBottom; }
  float scrollTarget() const { return _ScrollTarget; }
  float scrollTime() const { return _ScrollTime; }
  // The live rows in slot order.
  std::vector<LoopItem*> PoolRows() const;

 protected:
  virtual void InitItem();
  void RefreshAllItem();
  // The scroll view's new normalised position (not read).
  virtual void OnScroll(engine::Vector2 offset);
  void UpdateContentSize(int32_t maxCount);
  virtual void SetContentSize(int32_t count);

  engine::RectTransform* _Rect = nullptr;
  engine::RectTransform* _ItemRect = nullptr;
  ScrollRectMini* _ScrollRect = nullptr;
  float _ScrollSize = 0;
  float _ItemSize = 0;
  int32_t _ShowCount = 0;
  int32_t _DataMaxCount = 0;
  std::vector<engine::Ref<LoopItem>> _AllLoopItem;
  bool _IsInit = false;
  bool _IsScrolling = false;
  float _ScrollTarget = -1;
  float _ScrollTime = -1;
  PoolListeners _OnInitDone;
  ItemListeners _OnRefresh;
  ItemListeners _OnRecycle;
  bool _IsAtBottom = false;

 private:
  LoopItem* GetLoopItem(int32_t index);
  void CheckLoopItemCount();
  bool IsScrollBarAtBottom() const;
  void NotifyInitDone();
  // The pool row at slot k, or null when it has been destroyed.
  LoopItem* Row(size_t k) const { return k < _AllLoopItem.size() ? _AllLoopItem[k].get() : nullptr; }
  float AxisPosition() const;
  void SetAxisPosition(float v);

  engine::ListenerId scrollListener_ = 0;
};

}  // namespace console
