// One pooled row of a recycling list: the data index it shows and the re-use rule that moves it
// to the other side of the visible window when it scrolls out.
//
// Binding (RefreshId): -1 unbinds and hides the row and notifies the recycle listeners; below
// -1 and at or past the data count nothing happens; any other index renames the row "Item<id>",
// places it, notifies the recycle and then the refresh listeners and shows it.
#pragma once

#include <cstdint>
#include <vector>

#include "console/looplist/LoopListener.h"
#include "console/looplist/LoopType.h"
#include "platform/engine/Component.h"

namespace engine {
class RectTransform;
}

namespace console {

class LoopItem;
using ItemListener = LoopListener<LoopItem*>;
using ItemListeners = ListenerList<LoopItem*>;

class LoopItem : public engine::Component {
 public:
  int32_t id() const { return _Id; }
  int32_t instanceId() const { return _InstanceId; }
  engine::GameObject* go() const { return gameObject(); }
  engine::RectTransform* rect() const { return _Rect; }
  engine::RectTransform* content() const { return _Content; }
  int32_t dataMaxCount() const { return _DataMaxCount; }
  int32_t showItemNum() const { return _ShowItemNum; }

  // Takes the row's rectangle, instance id and parent (the content) and the list's copies.
  void Init(int32_t maxCount, float offset, int32_t num, LoopType type);
  // The re-use rule for the content's current position.
  void OnScroll();
  void UpdateData(int32_t count) { _DataMaxCount = count; }
  void UpdateShowItemNum(int32_t num) { _ShowItemNum = num; }
  // Replaces both row listener lists.
  void AddListeners(const ItemListeners& onRefresh, const ItemListeners& onRecycle);
  void RefreshId(int32_t id);
  // Places the row for index id (its own index when id is -1) without binding it.
  void SetPos(int32_t id);

 private:
  friend class LoopListBase;
  void JustSetPos(int32_t id);
  // Row length along the axis plus the spacing.
  float Slot() const;
  void UpdateIdRange(int32_t& startId, int32_t& endId) const;
  void CheckId(int32_t startId, int32_t endId);

  engine::RectTransform* _Rect = nullptr;
  engine::RectTransform* _Content = nullptr;
  int32_t _Id = -1;
  int32_t _InstanceId = -1;
  int32_t _DataMaxCount = -1;
  float _Offset = 0;
  int32_t _ShowItemNum = 0;
  LoopType _LoopType = LoopType::UpToBottom;
  ItemListeners _OnRefresh;
  ItemListeners _OnRecycle;
};

}  // namespace console
