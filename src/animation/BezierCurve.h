// BezierCurve: a scene component holding a chain of control points with handles, and the walk
// that turns a fraction of the whole curve into a point on it.
//
// Control points are kept in the curve object's local space (its position and scale apply);
// handles are offsets from their point in the same space. The curve length is cached and
// recomputed the first time it is read after a point, the resolution, the closed flag or the
// object's scale changed.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace animation {

// One control point: a position and two handles, each an offset from the point.
struct BezierPoint {
  engine::Vector3 localPosition;
  engine::Vector3 handle1;  // incoming
  engine::Vector3 handle2;  // outgoing
};

// A control point in world space: its position and its handles as world positions, with the
// handle kept only when present.
struct BezierAnchor {
  engine::Vector3 position;
  engine::Vector3 handleIn;
  engine::Vector3 handleOut;
  bool hasHandleIn = false;
  bool hasHandleOut = false;
};

class BezierCurve : public engine::Component {
 public:
  // A handle whose squared length is below this counts as absent (1e-10 as a float).
  static constexpr float kHandleEpsilonSq = 9.99999944e-11f;
  // Segment shares at or below this are skipped by the walk.
  static constexpr float kMinShare = 0.0001f;
  // Steps used for a segment's share of the curve.
  static constexpr int kShareSteps = 10;

  // Control points.
  int pointCount() const { return static_cast<int>(points_.size()); }
  const BezierPoint& GetAnchorPoint(int index) const;
  const std::vector<BezierPoint>& points() const { return points_; }
  // Appends a point given in world space with handles as offsets; returns its index.
  int AddPointAt(engine::Vector3 worldPosition, engine::Vector3 handleIn = {}, engine::Vector3 handleOut = {});
  void RemovePoint(int index);
  void ClearPoints();
  // World position of control point `index`, and setting it (the handles move with it).
  engine::Vector3 GetPointPosition(int index) const;
  void SetPointPosition(int index, engine::Vector3 world);
  void SetLocalPoint(int index, const BezierPoint& point);
  void SetHandles(int index, engine::Vector3 handleIn, engine::Vector3 handleOut);
  // The point in world space with its present handles.
  BezierAnchor GetAnchor(int index) const;

  // Steps per segment for the cached length.
  int resolution() const { return resolution_; }
  void SetResolution(int steps);
  // Whether a closing segment joins the last point to the first.
  bool close() const { return close_; }
  void SetClose(bool value);

  // Approximate length of the whole curve (cached).
  float length() const;

  // The point at fraction t of the curve (0 the first control point, 1 the last).
  engine::Vector3 GetPointAt(float t) const;

  // The point of the segment from a to b at local parameter u: cubic with both handles,
  // quadratic with one, straight with none.
  static engine::Vector3 GetPoint(const BezierAnchor& a, const BezierAnchor& b, float u);
  static engine::Vector3 GetCubicCurvePoint(engine::Vector3 p1, engine::Vector3 p2, engine::Vector3 p3,
                                            engine::Vector3 p4, float u);
  static engine::Vector3 GetQuadraticCurvePoint(engine::Vector3 p1, engine::Vector3 p2, engine::Vector3 p3, float u);
  static engine::Vector3 GetLinearPoint(engine::Vector3 p1, engine::Vector3 p2, float u);
  // Sum of the distances between the segment's points at u = 0, 1/steps, ..., 1.
  static float ApproximateLength(const BezierAnchor& a, const BezierAnchor& b, int steps);

 private:
  size_t CheckedIndex(int index) const;
  engine::Vector3 WorldScale() const;
  engine::Vector3 ToWorld(engine::Vector3 local) const;
  engine::Vector3 ToLocal(engine::Vector3 world) const;
  void MarkDirty() { dirty_ = true; }

  std::vector<BezierPoint> points_;
  int resolution_ = 30;
  bool close_ = false;

  mutable bool dirty_ = true;
  mutable float length_ = 0;
  mutable engine::Vector3 lengthScale_;  // world scale the cached length was measured at
};

}  // namespace animation
