// Recycling list: geometry, the pool, binding, content length, the bottom test and the animated
// scroll.
//
// Every loop over the pool walks slot indices and re-reads the pool's size, because listeners
// run inside it and may re-enter the list (a data update from a refresh listener grows the
// pool); rows destroyed by someone else read null and are skipped.
#include "console/looplist/LoopListBase.h"

#include <cmath>
#include <limits>

#include "console/looplist/LoopMath.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Prefab.h"
#include "platform/engine/RectTransform.h"

namespace console {

using engine::RectTransform;

void LoopListBase::Awake() {
  _Rect = dynamic_cast<RectTransform*>(transform());
  _ScrollRect = GetComponent<ScrollRectMini>();
  if (item) _ItemRect = dynamic_cast<RectTransform*>(item->transform());
  if (_ScrollRect) {
    engine::Ref<LoopListBase> self(this);
    scrollListener_ = _ScrollRect->onValueChanged.AddListener([self](engine::Vector2 v) {
      if (LoopListBase* list = self.get()) list->OnScroll(v);
    });
  }
}

void LoopListBase::OnDestroy() {
  if (_ScrollRect && scrollListener_) _ScrollRect->onValueChanged.RemoveListener(scrollListener_);
  scrollListener_ = 0;
}

std::vector<LoopItem*> LoopListBase::PoolRows() const {
  std::vector<LoopItem*> rows;
  rows.reserve(_AllLoopItem.size());
  for (const auto& r : _AllLoopItem)
    if (LoopItem* row = r.get()) rows.push_back(row);
  return rows;
}

void LoopListBase::UpdateSize() {
  if (!_ItemRect && item) _ItemRect = dynamic_cast<RectTransform*>(item->transform());
  bool vertical = IsVertical(loopType);
  if (_Rect) _ScrollSize = vertical ? _Rect->rect().height : _Rect->rect().width;
  if (_ItemRect) _ItemSize = vertical ? _ItemRect->rect().height : _ItemRect->rect().width;
  // A slot of zero or less has no pool size; the last one stays.
  float slot = _ItemSize + offset;
  if (slot > 0) {
    double slots = std::ceil(static_cast<double>(_ScrollSize) / static_cast<double>(slot));
    _ShowCount = loop_math::Clamp32(static_cast<int64_t>(loop_math::ToInt32(slots)) + 1);
  }
  for (size_t k = 0; k < _AllLoopItem.size(); ++k)
    if (LoopItem* row = Row(k)) row->_ShowItemNum = _ShowCount;
}

void LoopListBase::InitItem() {
  UpdateSize();
  SetContentSize(_DataMaxCount);
  for (int32_t k = 0; k < _ShowCount; ++k)
    if (LoopItem* row = GetLoopItem(k)) _AllLoopItem.emplace_back(row);
  NotifyInitDone();
}

LoopItem* LoopListBase::GetLoopItem(int32_t index) {
  if (!item || !_ScrollRect || !_ScrollRect->content) return nullptr;
  engine::GameObject* clone = engine::Instantiate(item, _ScrollRect->content);
  auto* row = clone->AddComponent<LoopItem>();
  row->_OnRefresh = _OnRefresh;
  row->_OnRecycle = _OnRecycle;
  row->Init(_DataMaxCount, offset, _ShowCount, loopType);
  row->JustSetPos(index == -1 ? row->_Id : index);
  clone->SetActive(false);
  return row;
}

void LoopListBase::CheckLoopItemCount() {
  if (static_cast<int64_t>(_AllLoopItem.size()) >= _ShowCount) return;
  for (auto k = static_cast<int32_t>(_AllLoopItem.size()); k < _ShowCount; ++k)
    if (LoopItem* row = GetLoopItem(k)) _AllLoopItem.emplace_back(row);
  NotifyInitDone();
}

void LoopListBase::NotifyInitDone() {
  if (_OnInitDone.empty()) return;
  _OnInitDone.Invoke(PoolRows());
}

void LoopListBase::SetContentSize(int32_t count) {
  if (!_ScrollRect || !_ScrollRect->content) return;
  if (count < 0) count = 0;
  float n = static_cast<float>(count);
  float length = _ItemSize * n + offset * (n - 1);
  RectTransform* content = _ScrollRect->content;
  engine::Vector2 size = content->sizeDelta();
  if (IsVertical(loopType))
    size.y = length;
  else
    size.x = length;
  content->SetSizeDelta(size);
}

void LoopListBase::UpdateContentSize(int32_t maxCount) {
  _DataMaxCount = maxCount;
  SetContentSize(maxCount);
  for (size_t k = 0; k < _AllLoopItem.size(); ++k)
    if (LoopItem* row = Row(k)) row->_DataMaxCount = maxCount;
  if (_IsAtBottom && _ScrollRect) _ScrollRect->SetVerticalNormalizedPosition(0);
}

void LoopListBase::RefreshAllItem() {
  const int32_t n = _DataMaxCount;
  if (n <= 0) {
    for (size_t k = 0; k < _AllLoopItem.size(); ++k)
      if (LoopItem* row = Row(k)) row->RefreshId(-1);
    return;
  }
  CheckLoopItemCount();
  const int32_t c = _ShowCount;
  for (size_t k = 0; k < _AllLoopItem.size(); ++k) {
    LoopItem* row = Row(k);
    if (!row) continue;
    auto slot = static_cast<int64_t>(k);
    if (slot >= c) {
      row->RefreshId(-1);
      continue;
    }
    if (n > c)
      row->RefreshId(loop_math::Clamp32(slot + n - c));
    else
      row->RefreshId(slot < n ? static_cast<int32_t>(slot) : -1);
    row->OnScroll();
  }
}

void LoopListBase::OnScroll(engine::Vector2 offsetNow) {
  (void)offsetNow;
  for (size_t k = 0; k < _AllLoopItem.size(); ++k) {
    LoopItem* row = Row(k);
    if (!row) continue;
    if (static_cast<int64_t>(k) < _ShowCount)
      row->OnScroll();
    else
      row->RefreshId(-1);
  }
  _IsAtBottom = IsScrollBarAtBottom();
}

bool LoopListBase::IsScrollBarAtBottom() const {
  return _ScrollRect && _ScrollRect->verticalNormalizedPosition() <= 0.02f;
}

float LoopListBase::AxisPosition() const {
  if (!_ScrollRect) return 0;
  return IsVertical(loopType) ? _ScrollRect->verticalNormalizedPosition() : _ScrollRect->horizontalNormalizedPosition();
}

void LoopListBase::SetAxisPosition(float v) {
  if (!_ScrollRect) return;
  if (IsVertical(loopType))
    _ScrollRect->SetVerticalNormalizedPosition(v);
  else
    _ScrollRect->SetHorizontalNormalizedPosition(v);
}

void LoopListBase::Update() {
  if (!_IsScrolling) return;
  float position = AxisPosition();
  float step = _ScrollTime > 0 ? engine::Time::deltaTime() / _ScrollTime : std::numeric_limits<float>::infinity();
  float distance = _ScrollTarget - position;
  float next = std::fabs(distance) <= step ? _ScrollTarget : position + (distance > 0 ? step : -step);
  SetAxisPosition(next);
  float reached = AxisPosition();
  if (std::fabs(reached - _ScrollTarget) <= 0.01f) {
    SetAxisPosition(_ScrollTarget);
    _IsScrolling = false;
  } else if (next != position && reached == position) {
    // The view cannot move (content no longer than the viewport): the target is out of reach,
    // so the scroll ends instead of re-binding every row in every frame from now on.
    _IsScrolling = false;
  }
  RefreshAllItem();
}

}  // namespace console
