// Recycling-list row: placement, visible window and binding.
#include "console/looplist/LoopItem.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "console/looplist/LoopMath.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"

namespace console {

using engine::RectTransform;
using engine::Vector2;

void LoopItem::Init(int32_t maxCount, float offset, int32_t num, LoopType type) {
  _Rect = dynamic_cast<RectTransform*>(transform());
  _InstanceId = gameObject()->GetInstanceID();
  _Content = dynamic_cast<RectTransform*>(transform()->parent());
  _Offset = offset;
  _ShowItemNum = num;
  _LoopType = type;
  _DataMaxCount = maxCount;
}

void LoopItem::AddListeners(const ItemListeners& onRefresh, const ItemListeners& onRecycle) {
  _OnRefresh = onRefresh;
  _OnRecycle = onRecycle;
}

float LoopItem::Slot() const {
  if (!_Rect) return _Offset;
  engine::Rect r = _Rect->rect();
  return (IsVertical(_LoopType) ? r.height : r.width) + _Offset;
}

void LoopItem::JustSetPos(int32_t id) {
  if (!_Rect) return;
  float s = Slot();
  float i = static_cast<float>(id);
  switch (_LoopType) {
    case LoopType::UpToBottom: _Rect->SetAnchoredPosition({0, -s * i}); break;
    case LoopType::BottomToUp: _Rect->SetAnchoredPosition({0, s * i}); break;
    case LoopType::LeftToRight: _Rect->SetAnchoredPosition({s * i, 0}); break;
    case LoopType::RightToLeft: _Rect->SetAnchoredPosition({-s * i, 0}); break;
  }
}

void LoopItem::SetPos(int32_t id) { JustSetPos(id == -1 ? _Id : id); }

void LoopItem::UpdateIdRange(int32_t& startId, int32_t& endId) const {
  Vector2 p = _Content ? _Content->anchoredPosition() : Vector2{};
  float a = 0;
  switch (_LoopType) {
    case LoopType::UpToBottom: a = p.y; break;
    case LoopType::BottomToUp: a = -p.y; break;
    case LoopType::LeftToRight: a = -p.x; break;
    case LoopType::RightToLeft: a = p.x; break;
  }
  startId = loop_math::ToInt32(std::floor(static_cast<double>(a) / static_cast<double>(Slot())));
  endId = loop_math::Clamp32(static_cast<int64_t>(startId) + _ShowItemNum - 1);
}

void LoopItem::CheckId(int32_t startId, int32_t endId) {
  if (_Id < startId) {
    // A row moves forward by one pool length per position notice; after a longer jump it takes
    // in one step the index that repeated notices would reach: the first one inside the window,
    // or the last one before the end of the data when the window's index lies past it.
    const int64_t length = static_cast<int64_t>(endId) - startId + 1;
    int64_t steps = 1;
    if (length > 0) {
      const int64_t needed = (static_cast<int64_t>(startId) - _Id + length - 1) / length;
      const int64_t reachable = (static_cast<int64_t>(_DataMaxCount) - 1 - _Id) / length;
      steps = std::max<int64_t>(1, std::min(needed, reachable));
    }
    RefreshId(loop_math::Clamp32(static_cast<int64_t>(_Id) + steps * length));
  } else if (_Id > endId) {
    if (_ShowItemNum <= 0) return;
    int64_t behind = static_cast<int64_t>(_Id) - endId - 1;
    RefreshId(loop_math::Clamp32(startId + behind % _ShowItemNum));
  }
}

void LoopItem::OnScroll() {
  int32_t startId = 0, endId = 0;
  UpdateIdRange(startId, endId);
  CheckId(startId, endId);
}

void LoopItem::RefreshId(int32_t id) {
  engine::GameObject* go = gameObject();
  if (id == -1) {
    _Id = -1;
    if (go->activeSelf()) go->SetActive(false);
    _OnRecycle.Invoke(this);
    return;
  }
  if (id < -1 || id >= _DataMaxCount) return;
  go->name = "Item" + std::to_string(id);
  _Id = id;
  JustSetPos(id);
  // Listeners run on copies of the lists (ListenerList::Invoke), so one that replaces this row's
  // listeners or re-binds the list does not disturb this call.
  _OnRecycle.Invoke(this);
  _OnRefresh.Invoke(this);
  if (!go->activeSelf()) go->SetActive(true);
}

}  // namespace console
