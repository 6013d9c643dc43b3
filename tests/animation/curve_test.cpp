// BezierCurve: segment kinds, handle presence, length cache, the fraction walk and its ends.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "animation/BezierCurve.h"
#include "common/EngineFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Transform.h"

using animation::BezierAnchor;
using animation::BezierCurve;
using engine::LogType;
using engine::Vector3;

namespace {

void ExpectNear(Vector3 actual, Vector3 expected, float tol = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

class CurveTest : public testing_support::EngineFixture {
 protected:
  BezierCurve* MakeCurve(const std::vector<Vector3>& points, int resolution = 10) {
    auto* c = engine::GameObject::Create("path")->AddComponent<BezierCurve>();
    c->SetResolution(resolution);
    for (Vector3 p : points) c->AddPointAt(p);
    return c;
  }
};

// One segment from (0,0) to (4,0) whose outgoing / incoming handles point 4 up.
struct SegmentCase {
  const char* kind;
  bool handleOut;
  bool handleIn;
  float u;
  Vector3 expected;
};

const SegmentCase kSegmentCases[] = {
    {"cubic", true, true, 0.25f, {0.625f, 2.25f, 0}},
    {"cubic", true, true, 0.5f, {2, 3, 0}},
    {"quadratic-out", true, false, 0.25f, {0.25f, 1.5f, 0}},
    {"quadratic-out", true, false, 0.5f, {1, 2, 0}},
    {"quadratic-in", false, true, 0.25f, {1.75f, 1.5f, 0}},
    {"quadratic-in", false, true, 0.5f, {3, 2, 0}},
    {"straight", false, false, 0.25f, {1, 0, 0}},
    {"straight", false, false, 0.5f, {2, 0, 0}},
};

TEST_F(CurveTest, SegmentIsCubicQuadraticOrStraightByItsHandles) {
  for (const auto& c : kSegmentCases) {
    SCOPED_TRACE(std::string(c.kind) + " u=" + std::to_string(c.u));
    BezierCurve* curve = MakeCurve({{0, 0, 0}, {4, 0, 0}});
    curve->SetHandles(0, {}, c.handleOut ? Vector3{0, 4, 0} : Vector3{});
    curve->SetHandles(1, c.handleIn ? Vector3{0, 4, 0} : Vector3{}, {});
    BezierAnchor a = curve->GetAnchor(0), b = curve->GetAnchor(1);
    ExpectNear(BezierCurve::GetPoint(a, b, c.u), c.expected);
    ExpectNear(BezierCurve::GetPoint(a, b, 0), {0, 0, 0});
    ExpectNear(BezierCurve::GetPoint(a, b, 1), {4, 0, 0});
    // With a resolution of 10 the one segment's share is exactly 1, so t walks as u.
    ExpectNear(curve->GetPointAt(c.u), c.expected);
  }
}

TEST_F(CurveTest, HandleBelowThresholdCountsAsAbsent) {
  struct Case {
    float handleY;
    bool present;
  } cases[] = {{0, false}, {1e-6f, false}, {9.9e-6f, false}, {1.1e-5f, true}, {1, true}, {-1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handleY);
    BezierCurve* curve = MakeCurve({{0, 0, 0}, {4, 0, 0}});
    curve->SetHandles(0, {0, c.handleY, 0}, {0, c.handleY, 0});
    BezierAnchor a = curve->GetAnchor(0);
    EXPECT_EQ(a.hasHandleIn, c.present);
    EXPECT_EQ(a.hasHandleOut, c.present);
  }
}

TEST_F(CurveTest, EndsOfTheFractionGiveFirstAndLastControlPoint) {
  // Three points: the last control point is not control point 1.
  BezierCurve* curve = MakeCurve({{1, 2, 3}, {5, 2, 3}, {5, 9, 3}});
  curve->SetHandles(1, {-2, 0, 0}, {0, 2, 0});
  struct Case {
    float t;
    Vector3 expected;
  } cases[] = {
      {-1000, {1, 2, 3}}, {-0.01f, {1, 2, 3}}, {-0.0f, {1, 2, 3}},
      {0, {1, 2, 3}},     {0.99f, {5, 9, 3}},  {0.995f, {5, 9, 3}},
      {1, {5, 9, 3}},     {1.5f, {5, 9, 3}},   {std::numeric_limits<float>::infinity(), {5, 9, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(curve->GetPointAt(c.t), c.expected);
  }
  // Just below 0.99 is still on the curve, short of the end.
  EXPECT_NE(curve->GetPointAt(0.989f), (Vector3{5, 9, 3}));
  curve->SetClose(true);
  EXPECT_EQ(curve->GetPointAt(0.99f), (Vector3{5, 9, 3}));
}

TEST_F(CurveTest, WalkSplitsTByTheSegmentShares) {
  // Straight segments of lengths 1 and 2: shares 1/3 and 2/3.
  BezierCurve* curve = MakeCurve({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}});
  EXPECT_FLOAT_EQ(curve->length(), 3);
  struct Case {
    float t;
    float x;
  } cases[] = {{0.1f, 0.3f}, {0.2f, 0.6f}, {1.0f / 3, 1}, {0.5f, 1.5f}, {0.9f, 2.7f}, {0.98f, 2.94f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    ExpectNear(curve->GetPointAt(c.t), {c.x, 0, 0});
  }
}

TEST_F(CurveTest, ShareWithinToleranceOfTChoosesThatSegment) {
  BezierCurve* curve = MakeCurve({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}});
  float share = BezierCurve::ApproximateLength(curve->GetAnchor(0), curve->GetAnchor(1), 10) / curve->length();
  // A t equal to the first share ends the first segment (u = 1) instead of starting the second.
  ExpectNear(curve->GetPointAt(share), {1, 0, 0});
  EXPECT_FALSE(logs->Contains(LogType::Error, "BezierCurve"));
}

TEST_F(CurveTest, TinySegmentIsSkippedWithAnInformationLine) {
  BezierCurve* curve = MakeCurve({{0, 0, 0}, {0, 0, 0}, {2, 0, 0}});
  ExpectNear(curve->GetPointAt(0.5f), {1, 0, 0});
  EXPECT_TRUE(logs->Contains(LogType::Log, "BezierCurve 'path': segment 0 skipped"));
  EXPECT_FALSE(logs->Contains(LogType::Error, "BezierCurve"));
}

TEST_F(CurveTest, ClosedCurveWalksOntoItsClosingSegment) {
  BezierCurve* curve = MakeCurve({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  EXPECT_FLOAT_EQ(curve->length(), 3);
  curve->SetClose(true);
  EXPECT_FLOAT_EQ(curve->length(), 4);
  ExpectNear(curve->GetPointAt(0.375f), {1, 0.5f, 0});
  // Open shares sum to 0.75; past them the closing segment runs back to the first point.
  ExpectNear(curve->GetPointAt(0.875f), {0, 0.5f, 0});
  ExpectNear(curve->GetPointAt(0.8f), {0, 0.8f, 0});
  EXPECT_FALSE(logs->Contains(LogType::Error, "BezierCurve"));
}

TEST_F(CurveTest, ClosingSegmentIsMeasuredByItsOwnShare) {
  // Open segments 3 and 1 long, the closing one sqrt(10): its own share, not the last open
  // segment's, turns t into u.
  BezierCurve* curve = MakeCurve({{0, 0, 0}, {3, 0, 0}, {3, 1, 0}});
  curve->SetClose(true);
  float closing = std::sqrt(10.0f);
  float total = 4 + closing;
  EXPECT_FLOAT_EQ(curve->length(), total);
  struct Case {
    float u;  // along the closing segment from (3,1) back to (0,0)
  } cases[] = {{0.1f}, {0.5f}, {0.9f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.u);
    float t = (4 + c.u * closing) / total;
    ExpectNear(curve->GetPointAt(t), {3 - 3 * c.u, 1 - c.u, 0}, 1e-4f);
  }
}

TEST_F(CurveTest, TPastEveryShareOnAnOpenCurveLogsAndGivesTheEnd) {
  // A sharp turn measured finer than the share steps: the one share is below 0.99.
  BezierCurve* curve = MakeCurve({{0, 0, 0}, {1, 0, 0}}, 1000);
  curve->SetHandles(0, {}, {20, 0, 0});
  curve->SetHandles(1, {-11, 10, 0}, {});
  float share = BezierCurve::ApproximateLength(curve->GetAnchor(0), curve->GetAnchor(1), 10) / curve->length();
  ASSERT_LT(share, 0.989f);
  ExpectNear(curve->GetPointAt(share * 0.5f), BezierCurve::GetPoint(curve->GetAnchor(0), curve->GetAnchor(1), 0.5f));
  EXPECT_FALSE(logs->Contains(LogType::Error, "BezierCurve"));
  float t = (share + 0.99f) / 2;
  EXPECT_EQ(curve->GetPointAt(t), (Vector3{1, 0, 0}));
  EXPECT_TRUE(logs->Contains(LogType::Error,
                             fmt::format("BezierCurve 'path': t {} lies past the sum of the segment shares", t)));
}

TEST_F(CurveTest, CurveOfCoincidentPointsIsItsFirstPoint) {
  BezierCurve* curve = MakeCurve({{2, 2, 0}, {2, 2, 0}});
  EXPECT_EQ(curve->length(), 0);
  EXPECT_EQ(curve->GetPointAt(0.5f), (Vector3{2, 2, 0}));
}

TEST_F(CurveTest, LengthIsCachedAndRecomputedAfterAChange) {
  BezierCurve* curve = MakeCurve({{0, 0, 0}, {3, 0, 0}}, 1);
  EXPECT_FLOAT_EQ(curve->length(), 3);
  curve->SetPointPosition(1, {0, 4, 0});
  EXPECT_FLOAT_EQ(curve->length(), 4);
  // A quadratic arc measured with one step is its chord; more steps follow the bend.
  curve->SetHandles(0, {}, {4, 2, 0});
  EXPECT_FLOAT_EQ(curve->length(), 4);
  curve->SetResolution(20);
  float arc = curve->length();
  EXPECT_GT(arc, 4.5f);
  EXPECT_FLOAT_EQ(arc, BezierCurve::ApproximateLength(curve->GetAnchor(0), curve->GetAnchor(1), 20));
  curve->SetHandles(0, {}, {});
  EXPECT_FLOAT_EQ(curve->length(), 4);
  curve->SetClose(true);
  EXPECT_FLOAT_EQ(curve->length(), 8);
  curve->AddPointAt({3, 4, 0});
  EXPECT_FLOAT_EQ(curve->length(), 4 + 3 + 5);
  curve->RemovePoint(0);
  EXPECT_FLOAT_EQ(curve->length(), 6);
  curve->transform()->localScale = {2, 2, 2};
  EXPECT_FLOAT_EQ(curve->length(), 12);
  curve->ClearPoints();
  EXPECT_EQ(curve->length(), 0);
}

TEST_F(CurveTest, PointsLiveInTheCurveObjectsSpace) {
  BezierCurve* curve = MakeCurve({});
  auto* parent = engine::GameObject::Create("parent");
  curve->transform()->SetParent(parent->transform());
  parent->transform()->localPosition = {10, 0, 0};
  curve->transform()->localScale = {2, 2, 1};
  curve->AddPointAt({10, 0, 0}, {}, {0, 1, 0});
  curve->AddPointAt({14, 0, 0});
  EXPECT_EQ(curve->GetAnchorPoint(1).localPosition, (Vector3{2, 0, 0}));
  EXPECT_EQ(curve->GetAnchor(0).handleOut, (Vector3{10, 2, 0}));
  // Moving the object moves the points; setting a world position lands there.
  parent->transform()->localPosition = {0, 5, 0};
  EXPECT_EQ(curve->GetPointPosition(1), (Vector3{4, 5, 0}));
  curve->SetPointPosition(1, {8, 5, 0});
  EXPECT_EQ(curve->GetPointPosition(1), (Vector3{8, 5, 0}));
  EXPECT_EQ(curve->GetPointAt(1), (Vector3{8, 5, 0}));
}

TEST_F(CurveTest, BadIndexAndEmptyCurveRaise) {
  BezierCurve* curve = MakeCurve({});
  try {
    curve->GetPointAt(0.5f);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "BezierCurve 'path' has no control points");
  }
  curve->AddPointAt({1, 1, 0});
  EXPECT_EQ(curve->GetPointAt(0.5f), (Vector3{1, 1, 0}));
  for (int index : {-1, 1, 7}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(curve->GetPointPosition(index), std::out_of_range);
    EXPECT_THROW(curve->SetPointPosition(index, {}), std::out_of_range);
    EXPECT_THROW(curve->SetHandles(index, {}, {}), std::out_of_range);
    EXPECT_THROW(curve->RemovePoint(index), std::out_of_range);
  }
  EXPECT_EQ(curve->pointCount(), 1);
  EXPECT_EQ(curve->GetPointPosition(0), (Vector3{1, 1, 0}));
}

}  // namespace
