// BezierCurve: control points, segment evaluation, cached length and the fraction walk.
#include "animation/BezierCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/engine/Debug.h"
#include "platform/engine/Transform.h"

namespace animation {

using engine::Vector3;

namespace {

Vector3 Scale(Vector3 v, Vector3 s) { return {v.x * s.x, v.y * s.y, v.z * s.z}; }

float SqrMagnitude(Vector3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// Float equality within a relative tolerance, with a floor for values near zero.
bool Approximately(float a, float b) {
  float tolerance =
      std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), std::numeric_limits<float>::denorm_min() * 8);
  return std::fabs(b - a) < tolerance;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Control points

size_t BezierCurve::CheckedIndex(int index) const {
  if (index < 0 || index >= pointCount())
    throw std::out_of_range(fmt::format("BezierCurve: control point {} out of range (count {})", index, pointCount()));
  return static_cast<size_t>(index);
}

const BezierPoint& BezierCurve::GetAnchorPoint(int index) const { return points_[CheckedIndex(index)]; }

int BezierCurve::AddPointAt(Vector3 worldPosition, Vector3 handleIn, Vector3 handleOut) {
  points_.push_back(BezierPoint{ToLocal(worldPosition), handleIn, handleOut});
  MarkDirty();
  return pointCount() - 1;
}

void BezierCurve::RemovePoint(int index) {
  points_.erase(points_.begin() + static_cast<std::ptrdiff_t>(CheckedIndex(index)));
  MarkDirty();
}

void BezierCurve::ClearPoints() {
  points_.clear();
  MarkDirty();
}

Vector3 BezierCurve::GetPointPosition(int index) const { return ToWorld(points_[CheckedIndex(index)].localPosition); }

void BezierCurve::SetPointPosition(int index, Vector3 world) {
  points_[CheckedIndex(index)].localPosition = ToLocal(world);
  MarkDirty();
}

void BezierCurve::SetLocalPoint(int index, const BezierPoint& point) {
  points_[CheckedIndex(index)] = point;
  MarkDirty();
}

void BezierCurve::SetHandles(int index, Vector3 handleIn, Vector3 handleOut) {
  BezierPoint& p = points_[CheckedIndex(index)];
  p.handle1 = handleIn;
  p.handle2 = handleOut;
  MarkDirty();
}

BezierAnchor BezierCurve::GetAnchor(int index) const {
  const BezierPoint& p = points_[CheckedIndex(index)];
  Vector3 scale = WorldScale();
  BezierAnchor a;
  a.position = ToWorld(p.localPosition);
  a.hasHandleIn = SqrMagnitude(p.handle1) >= kHandleEpsilonSq;
  a.hasHandleOut = SqrMagnitude(p.handle2) >= kHandleEpsilonSq;
  a.handleIn = a.position + Scale(p.handle1, scale);
  a.handleOut = a.position + Scale(p.handle2, scale);
  return a;
}

void BezierCurve::SetResolution(int steps) {
  resolution_ = std::max(1, steps);
  MarkDirty();
}

void BezierCurve::SetClose(bool value) {
  close_ = value;
  MarkDirty();
}

// The curve's own object places its points: its scale, then its position in the hierarchy.
Vector3 BezierCurve::WorldScale() const {
  Vector3 s{1, 1, 1};
  for (const engine::Transform* t = transform(); t; t = t->parent()) s = Scale(s, t->localScale);
  return s;
}

Vector3 BezierCurve::ToWorld(Vector3 local) const {
  const engine::Transform* t = transform();
  if (!t) return local;
  Vector3 s = WorldScale();
  return t->position() + Scale(local, s);
}

Vector3 BezierCurve::ToLocal(Vector3 world) const {
  const engine::Transform* t = transform();
  if (!t) return world;
  Vector3 s = WorldScale();
  Vector3 d = world - t->position();
  return {s.x != 0 ? d.x / s.x : 0, s.y != 0 ? d.y / s.y : 0, s.z != 0 ? d.z / s.z : 0};
}

// ---------------------------------------------------------------------------------------------
// Segments

Vector3 BezierCurve::GetCubicCurvePoint(Vector3 p1, Vector3 p2, Vector3 p3, Vector3 p4, float u) {
  float v = 1 - u;
  Vector3 part1 = p1 * (v * v * v);
  Vector3 part2 = p2 * (3 * v * v * u);
  Vector3 part3 = p3 * (3 * v * u * u);
  Vector3 part4 = p4 * (u * u * u);
  return part1 + part2 + part3 + part4;
}

Vector3 BezierCurve::GetQuadraticCurvePoint(Vector3 p1, Vector3 p2, Vector3 p3, float u) {
  float v = 1 - u;
  Vector3 part1 = p1 * (v * v);
  Vector3 part2 = p2 * (2 * v * u);
  Vector3 part3 = p3 * (u * u);
  return part1 + part2 + part3;
}

Vector3 BezierCurve::GetLinearPoint(Vector3 p1, Vector3 p2, float u) { return p1 + (p2 - p1) * u; }

Vector3 BezierCurve::GetPoint(const BezierAnchor& a, const BezierAnchor& b, float u) {
  if (a.hasHandleOut && b.hasHandleIn) return GetCubicCurvePoint(a.position, a.handleOut, b.handleIn, b.position, u);
  if (a.hasHandleOut) return GetQuadraticCurvePoint(a.position, a.handleOut, b.position, u);
  if (b.hasHandleIn) return GetQuadraticCurvePoint(a.position, b.handleIn, b.position, u);
  return GetLinearPoint(a.position, b.position, u);
}

float BezierCurve::ApproximateLength(const BezierAnchor& a, const BezierAnchor& b, int steps) {
  steps = std::max(1, steps);
  float total = 0;
  Vector3 last = GetPoint(a, b, 0);
  for (int i = 1; i <= steps; ++i) {
    Vector3 current = GetPoint(a, b, static_cast<float>(i) / static_cast<float>(steps));
    total += Vector3::Distance(last, current);
    last = current;
  }
  return total;
}

// ---------------------------------------------------------------------------------------------
// Length and the fraction walk

float BezierCurve::length() const {
  Vector3 scale = WorldScale();
  if (!dirty_ && scale == lengthScale_) return length_;
  float total = 0;
  int n = pointCount();
  for (int i = 0; i + 1 < n; ++i) total += ApproximateLength(GetAnchor(i), GetAnchor(i + 1), resolution_);
  if (close_ && n > 0) total += ApproximateLength(GetAnchor(n - 1), GetAnchor(0), resolution_);
  length_ = total;
  lengthScale_ = scale;
  dirty_ = false;
  return length_;
}

Vector3 BezierCurve::GetPointAt(float t) const {
  int n = pointCount();
  if (n == 0) throw std::out_of_range(fmt::format("BezierCurve '{}' has no control points", name()));
  if (t <= 0) return GetPointPosition(0);
  if (t >= 0.99f) return GetPointPosition(n - 1);
  if (n == 1) return GetPointPosition(0);

  // A curve whose points all coincide has no shares to walk: it is its first point.
  float total = length();
  if (!(total > 0)) return GetPointPosition(0);

  float runningTotal = 0;
  for (int i = 0; i + 1 < n; ++i) {
    BezierAnchor a = GetAnchor(i);
    BezierAnchor b = GetAnchor(i + 1);
    float share = ApproximateLength(a, b, kShareSteps) / total;
    if (share <= kMinShare) {
      engine::Debug::Log(fmt::format("BezierCurve '{}': segment {} skipped, share {}", name(), i, share));
      continue;
    }
    float reach = runningTotal + share;
    if (reach > t || Approximately(reach, t)) return GetPoint(a, b, (t - runningTotal) / share);
    runningTotal = reach;
  }

  // t lies past every open segment's share. A closed curve goes on along its closing segment,
  // measured by that segment's own share (the last open segment's share would put u far past 1
  // when the two differ in length).
  BezierAnchor last = GetAnchor(n - 1);
  if (close_) {
    BezierAnchor first = GetAnchor(0);
    float share = ApproximateLength(last, first, kShareSteps) / total;
    float u = share > 0 ? std::min(1.0f, (t - runningTotal) / share) : 1.0f;
    return GetPoint(last, first, u);
  }
  // An open curve gets here when its resolution is finer than the share steps and it bends
  // strongly: the shares sum to less than t, and the walk has passed the whole curve, so the
  // point is its end rather than a point back near the start of the last segment.
  engine::Debug::LogError(
      fmt::format("BezierCurve '{}': t {} lies past the sum of the segment shares {}", name(), t, runningTotal));
  return last.position;
}

}  // namespace animation
