// BezierAnimation: the flight on a manual clock, its controls, the end animation, the
// completion callback and the failures of a missing curve or flying object.
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "animation/BezierAnimation.h"
#include "animation/BezierCurve.h"
#include "common/EngineFixture.h"
#include "platform/engine/Animator.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Transform.h"

using animation::BezierAnimation;
using animation::BezierCurve;
using engine::GameObject;
using engine::LogType;
using engine::Vector3;

namespace {

// Flies a coin along a straight path from x 0 to x 10 on a manual clock and checks t, the coin's
// position and the completion count after each step. The fixture builds curve, coin and flight,
// but the flight's start runs only inside the first Step, so a test can still change speed,
// autoStart or target before it. Table tests call TearDown and SetUp themselves to give each row a
// fresh engine, and a derived fixture takes the curve away to check the failures.
const Vector3 kStart{0, 0, 0};
const Vector3 kEnd{10, 0, 0};

class FlyTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    completions = 0;
    curve = GameObject::Create("path")->AddComponent<BezierCurve>();
    curve->SetResolution(10);  // the one segment's share is exactly 1: the point at t is u = t
    curve->AddPointAt(kStart);
    curve->AddPointAt(kEnd);
    coin = GameObject::Create("coin")->transform();
    // Off the path on purpose: a coin still at (-7, -7, 0) proves that nothing has placed it.
    coin->localPosition = {-7, -7, 0};
    fly = GameObject::Create("fly")->AddComponent<BezierAnimation>();
    fly->curve = curve;
    fly->flyObj = coin;
    // With speed 1, t grows by the frame time itself: Step(0.25) gives t 0.25 and x 2.5.
    fly->speed = 1;
    fly->OnCompleteAction([this] { ++completions; });
  }

  // The straight path's point at t.
  static Vector3 OnPath(float t) { return Vector3::Lerp(kStart, kEnd, t); }

  // Counts only errors whose whole text matches, so a longer message that contains the text is not
  // counted.
  int ErrorsWith(const std::string& text) const {
    int n = 0;
    for (const auto& l : logs->lines())
      if (l.type == LogType::Error && l.message == text) ++n;
    return n;
  }

  BezierCurve* curve = nullptr;
  engine::Transform* coin = nullptr;
  BezierAnimation* fly = nullptr;
  int completions = 0;
};

// For points computed from a summed t, where rounding shows. Tests use EXPECT_EQ instead where the
// coin must sit exactly on an end point or must not have moved.
void ExpectNear(Vector3 actual, Vector3 expected, float tol = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

TEST_F(FlyTest, NewComponentIsPausedAtTheStart) {
  // No Step follows, so start has not run and these are the bare defaults.
  auto* other = GameObject::Create("other")->AddComponent<BezierAnimation>();
  EXPECT_TRUE(other->paused);
  EXPECT_FALSE(other->isPlaying());
  EXPECT_EQ(other->t, 0);
  EXPECT_EQ(other->speed, 0);
  EXPECT_TRUE(other->autoStart);
  EXPECT_FALSE(other->mOnComplete);
  // Total time is 1 / speed, and the default speed 0 makes it infinite.
  EXPECT_EQ(other->totalTime(), std::numeric_limits<float>::infinity());
}

TEST_F(FlyTest, AutoStartBeginsAtTheStartPointAndFollowsThePath) {
  // One Step covers both start, which puts t at 0, and the first frame, which adds 0.25.
  Step(0.25);
  EXPECT_TRUE(fly->isPlaying());
  EXPECT_FLOAT_EQ(fly->t, 0.25f);
  ExpectNear(coin->position(), OnPath(0.25f));
  Step(0.5);
  ExpectNear(coin->position(), OnPath(0.75f));
}

TEST_F(FlyTest, FlightFollowsTheCurvesBezier) {
  curve->SetHandles(0, {}, {0, 4, 0});
  curve->SetHandles(1, {0, 4, 0}, {});
  // Total time 2 means speed 0.5, so the half-second step below reaches t 0.25.
  fly->SetTotalTime(2);
  Step(0.5);  // t = 0.25
  float share = BezierCurve::ApproximateLength(curve->GetAnchor(0), curve->GetAnchor(1), 10) / curve->length();
  EXPECT_FLOAT_EQ(share, 1);
  ExpectNear(coin->position(), BezierCurve::GetPoint(curve->GetAnchor(0), curve->GetAnchor(1), 0.25f));
  // With both handles raised by 4 the cubic gives y = 12 * t * (1 - t), which is 2.25 at t 0.25; a
  // straight flight would stay at 0.
  EXPECT_GT(coin->position().y, 2);
}

TEST_F(FlyTest, TotalTimeHalfSecondCompletesOnceAtTheFirstFrameReachingIt) {
  // At speed 2 the completing frame is the first n with n * dt * 2 >= 1. For dt 0.2, t runs 0.4,
  // 0.8, 1.2, hence frame 3. Rows such as 0.1 and 1/60 land right on 1, so they also check that
  // rounding in the sum does not cost an extra frame.
  struct Case {
    double dt;
    int completingFrame;
  } cases[] = {{0.5, 1},  {0.25, 2}, {0.125, 4}, {0.0625, 8}, {0.2, 3},      {0.3, 2},
               {0.45, 2}, {0.7, 1},  {0.1, 5},   {0.05, 10},  {1.0 / 60, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt);
    // The framework has already run SetUp once before the body and runs TearDown once after it, so
    // tearing down first keeps the calls paired.
    TearDown();
    SetUp();
    fly->SetTotalTime(0.5f);
    EXPECT_FLOAT_EQ(fly->speed, 2);
    EXPECT_FLOAT_EQ(fly->totalTime(), 0.5f);
    // Rows that complete in frame 1 skip the loop below and compare against this value.
    Vector3 before = kStart;  // where the begin at start places it
    for (int frame = 1; frame < c.completingFrame; ++frame) {
      Step(c.dt);
      EXPECT_EQ(completions, 0) << "frame " << frame;
      EXPECT_TRUE(fly->isPlaying());
      before = coin->position();
    }
    Step(c.dt);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(fly->isPlaying());
    // t is held at 1 even when the frame overshoots: dt 0.7 would bring it to 1.4.
    EXPECT_EQ(fly->t, 1);
    // The completing frame does not move the object.
    EXPECT_EQ(coin->position(), before);
    StepFrames(5, c.dt);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(coin->position(), before);
  }
}

TEST_F(FlyTest, FrameJumpingPastTheEndLeavesTheObjectShort) {
  // A frame that brings t to 1 or more completes without placing the coin, so it stays where the
  // previous frame left it. Only a frame landing from 0.99 up to just below 1 puts it on the end
  // point, and that frame does not complete yet.
  struct Case {
    double first;
    double jump;
    bool onEnd;  // whether the object sits on the end point after the jump
  } cases[] = {
      {0.5, 0.6, false},    // 0.5 -> 1.1
      {0.98, 0.05, false},  // 0.98 -> 1.03
      {0.9, 0.1, false},    // exactly 1
      {0.9, 0.095, true},   // 0.995: at or past 0.99 the point is the end point
      {0.5, 0.49, true},    // 0.99
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " + " << c.jump);
    TearDown();
    SetUp();
    Step(c.first);
    ExpectNear(coin->position(), OnPath(static_cast<float>(c.first)));
    Step(c.jump);
    if (c.onEnd) {
      // On the end point but not complete: the callback needs one more frame.
      EXPECT_EQ(completions, 0);
      EXPECT_EQ(coin->position(), kEnd);
    } else {
      EXPECT_EQ(completions, 1);
      ExpectNear(coin->position(), OnPath(static_cast<float>(c.first)));
      EXPECT_LT(coin->position().x, kEnd.x);
    }
  }
}

TEST_F(FlyTest, NegativeSpeedStaysOnTheStartAndNeverCompletes) {
  fly->speed = -1;
  // Brings t to about -10; the point for a negative t is held at the start of the path.
  StepFrames(100, 0.1);
  EXPECT_LT(fly->t, 0);
  EXPECT_TRUE(fly->isPlaying());
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(coin->position(), kStart);
  EXPECT_FLOAT_EQ(fly->totalTime(), -1);
}

TEST_F(FlyTest, ZeroSpeedNeverProgresses) {
  fly->speed = 0;
  StepFrames(50, 0.1);
  EXPECT_EQ(fly->t, 0);
  // Playing only means not paused, so a flight with speed 0 counts as playing for good.
  EXPECT_TRUE(fly->isPlaying());
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(fly->totalTime(), std::numeric_limits<float>::infinity());
}

TEST_F(FlyTest, PauseOrStopThenContinueResumesAtTheSameT) {
  // Plain function pointers rather than member pointers: GCC 12's UBSan misreports a call through a
  // member pointer taken from this table as a misaligned access.
  using Halt = void (*)(BezierAnimation&);
  // Both controls must behave alike: they keep t and the coin's place, and ContinueAnimation goes
  // on from there.
  struct Case {
    const char* name;
    Halt halt;
  } cases[] = {{"PauseAnimation", [](BezierAnimation& a) { a.PauseAnimation(); }},
               {"StopAnimation", [](BezierAnimation& a) { a.StopAnimation(); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Step(0.25);
    c.halt(*fly);
    EXPECT_FALSE(fly->isPlaying());
    // Left running, these frames would add 2.5 to t and complete the flight.
    StepFrames(10, 0.25);
    EXPECT_FLOAT_EQ(fly->t, 0.25f);
    ExpectNear(coin->position(), OnPath(0.25f));
    fly->ContinueAnimation();
    EXPECT_TRUE(fly->isPlaying());
    Step(0.25);
    EXPECT_FLOAT_EQ(fly->t, 0.5f);
    ExpectNear(coin->position(), OnPath(0.5f));
    EXPECT_EQ(completions, 0);
  }
}

TEST_F(FlyTest, BeginDuringAFlightRestartsFromTheStart) {
  Step(0.5);
  fly->BeginAnimation();
  EXPECT_EQ(fly->t, 0);
  EXPECT_TRUE(fly->isPlaying());
  // BeginAnimation places the coin at once, without waiting for a frame.
  EXPECT_EQ(coin->position(), kStart);
  Step(0.25);
  ExpectNear(coin->position(), OnPath(0.25f));
}

TEST_F(FlyTest, ResetReturnsToTheStartPaused) {
  Step(0.5);
  fly->ResetAnimation();
  EXPECT_EQ(fly->t, 0);
  // This is the difference from BeginAnimation, which also goes back to the start but leaves the
  // flight playing.
  EXPECT_FALSE(fly->isPlaying());
  EXPECT_EQ(coin->position(), kStart);
  StepFrames(5, 0.25);
  EXPECT_EQ(coin->position(), kStart);
}

TEST_F(FlyTest, CallbackThatBeginsAgainLeavesTheFlightAtTheStartPaused) {
  // BeginAnimation inside the callback resets t and the coin, yet the flight is paused once the
  // completing frame is over. A caller that wants to loop has to call ContinueAnimation
  // afterwards, as done below.
  fly->OnCompleteAction([this] {
    ++completions;
    fly->BeginAnimation();
  });
  Step(0.6);
  // t goes from 0.6 to 1.2, so this second frame completes.
  Step(0.6);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(coin->position(), kStart);
  EXPECT_EQ(fly->t, 0);
  EXPECT_FALSE(fly->isPlaying());
  StepFrames(5, 0.2);
  EXPECT_EQ(coin->position(), kStart);
  fly->ContinueAnimation();
  Step(0.5);
  ExpectNear(coin->position(), OnPath(0.5f));
  Step(0.5);
  EXPECT_EQ(completions, 2);
}

TEST_F(FlyTest, CallbackMayReplaceItselfWhileRunning) {
  int second = 0;
  fly->OnCompleteAction([this, &second] {
    ++completions;
    // The new callback replaces the one now running and must wait for the next completion, so
    // second is still 0 after this flight.
    fly->OnCompleteAction([&second] { ++second; });
  });
  Step(1.0);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(second, 0);
  // Beginning again keeps the registered callback; no new OnCompleteAction call is needed.
  fly->BeginAnimation();
  Step(1.0);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(second, 1);
  // An absent callback clears it; the flight still completes.
  fly->OnCompleteAction(nullptr);
  fly->BeginAnimation();
  Step(1.0);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(fly->isPlaying());
}

TEST_F(FlyTest, AutoStartOffWaitsForBeginAndTargetStillSetsTheEnd) {
  auto* target = GameObject::Create("target")->transform();
  target->localPosition = {3, 4, 0};
  fly->autoStart = false;
  fly->targetTrm = target;
  // The first of these frames runs start, which copies the target's position into control point 1
  // even with autoStart off.
  StepFrames(5, 0.1);
  EXPECT_EQ(fly->endPoint(), (Vector3{3, 4, 0}));
  EXPECT_EQ(curve->GetPointPosition(1), (Vector3{3, 4, 0}));
  EXPECT_EQ(coin->position(), (Vector3{-7, -7, 0}));
  EXPECT_FALSE(fly->isPlaying());
  EXPECT_EQ(fly->t, 0);
  // The target's later moves do not follow: it is read once, at start.
  target->localPosition = {8, 8, 0};
  fly->BeginAnimation();
  EXPECT_EQ(coin->position(), kStart);
  Step(0.5);
  // Halfway to (3, 4, 0), the target's place at start, and not to (8, 8, 0).
  ExpectNear(coin->position(), {1.5f, 2, 0});
}

TEST_F(FlyTest, StartAndEndPointSetControlPointsZeroAndOne) {
  fly->SetStartPoint({1, 1, 0});
  fly->SetEndPoint({5, 1, 0});
  // The setters write through to the curve, so flights that share a curve would also share these
  // points.
  EXPECT_EQ(curve->GetPointPosition(0), (Vector3{1, 1, 0}));
  EXPECT_EQ(curve->GetPointPosition(1), (Vector3{5, 1, 0}));
  EXPECT_EQ(fly->startPoint(), (Vector3{1, 1, 0}));
  EXPECT_EQ(fly->endPoint(), (Vector3{5, 1, 0}));
}

TEST_F(FlyTest, EndAnimationPlaysOnlyWithAnimatorAndName) {
  struct Case {
    bool animator;
    const char* name;
    std::vector<std::string> played;
  } cases[] = {
      {true, "Land", {"Land"}},
      {true, "", {}},
      {false, "Land", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.animator << " '" << c.name << "'");
    TearDown();
    SetUp();
    // The coin carries an animator in every row and only the field differs, so the third row shows
    // that the flight does not look one up by itself.
    auto* animator = coin->gameObject()->AddComponent<engine::Animator>();
    if (c.animator) fly->flyFinishPlayAnim = animator;
    fly->flyFinishPlayAnimName = c.name;
    Step(0.5);
    // At t 0.5 nothing may have played; the state belongs to the completing frame.
    EXPECT_TRUE(animator->playedStates().empty());
    Step(0.5);
    EXPECT_EQ(animator->playedStates(), c.played);
    EXPECT_EQ(completions, 1);
  }
}

TEST_F(FlyTest, DestroyedAnimatorPlaysNothing) {
  auto* animatorObject = GameObject::Create("anim");
  fly->flyFinishPlayAnim = animatorObject->AddComponent<engine::Animator>();
  fly->flyFinishPlayAnimName = "Land";
  engine->Destroy(animatorObject);
  Step(0.5);
  // A reference to a destroyed component compares equal to null, so completion skips the animation
  // and still calls back.
  EXPECT_TRUE(fly->flyFinishPlayAnim == nullptr);
  Step(0.5);
  EXPECT_EQ(completions, 1);
}

TEST_F(FlyTest, HideDeactivatesAndBeginShowsAgain) {
  Step(0.25);
  fly->Hide();
  EXPECT_FALSE(fly->gameObject()->activeSelf());
  // A hidden object gets no frames, so t stands still although the flight was never paused.
  StepFrames(3, 0.25);
  EXPECT_FLOAT_EQ(fly->t, 0.25f);
  fly->BeginAnimation();
  EXPECT_TRUE(fly->gameObject()->activeSelf());
  Step(0.25);
  ExpectNear(coin->position(), OnPath(0.25f));
  fly->Hide();
  fly->Show();
  EXPECT_TRUE(fly->gameObject()->activeSelf());
}

TEST_F(FlyTest, MissingFlyObjFliesItsOwnObjectAndLogsOnEveryUse) {
  // Compared as a whole by ErrorsWith, so it has to match the logged text character for character.
  const std::string text = "flyObj 未设置！";
  fly->flyObj = nullptr;
  engine::Transform* own = fly->transform();
  Step(0.25);  // start (begin: one use) and the first frame (one use)
  EXPECT_EQ(ErrorsWith(text), 2);
  ExpectNear(own->position(), OnPath(0.25f));
  EXPECT_EQ(coin->position(), (Vector3{-7, -7, 0}));
  Step(0.25);
  EXPECT_EQ(ErrorsWith(text), 3);
  // The accessor itself logs when it falls back to the flight's own transform, so even this check
  // raises the count to 4.
  EXPECT_EQ(fly->realTarget(), own);
  EXPECT_EQ(ErrorsWith(text), 4);
  fly->ResetAnimation();
  EXPECT_EQ(ErrorsWith(text), 5);
  fly->PauseAnimation();
  StepFrames(3, 0.25);
  EXPECT_EQ(ErrorsWith(text), 5);
  // The completing frame does not place the object, so it does not log.
  fly->ContinueAnimation();
  // The reset put t back to 0, so one step of 1 completes at once.
  Step(1.0);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(ErrorsWith(text), 5);
  // A destroyed flyObj reads as unset.
  fly->flyObj = coin;
  engine->Destroy(coin->gameObject());
  // The flight has completed and is paused, so this frame logs nothing; the sixth error comes from
  // BeginAnimation alone.
  Step(0.1);
  fly->BeginAnimation();
  EXPECT_EQ(ErrorsWith(text), 6);
}

// Takes the curve away before the first Step. autoStart goes off as well, since beginning at start
// would read the curve and fail before a test gets to its own call.
class NoCurveTest : public FlyTest {
 protected:
  void SetUp() override {
    FlyTest::SetUp();
    fly->curve = nullptr;
    fly->autoStart = false;
  }
};

TEST_F(NoCurveTest, EveryOperationThatReadsTheCurveRaises) {
  // The name in quotes is that of the game object created in FlyTest::SetUp.
  const std::string message = "BezierAnimation 'fly': curve is not set";
  struct Case {
    const char* name;
    std::function<void(BezierAnimation&)> call;
  } cases[] = {
      {"startPoint", [](BezierAnimation& f) { (void)f.startPoint(); }},
      {"endPoint", [](BezierAnimation& f) { (void)f.endPoint(); }},
      {"SetStartPoint", [](BezierAnimation& f) { f.SetStartPoint({}); }},
      {"SetEndPoint", [](BezierAnimation& f) { f.SetEndPoint({}); }},
      {"BeginAnimation", [](BezierAnimation& f) { f.BeginAnimation(); }},
      {"ResetAnimation", [](BezierAnimation& f) { f.ResetAnimation(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call(*fly);
      // Records the failure without throwing, so the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // The controls that do not read the curve still work.
  fly->PauseAnimation();
  fly->StopAnimation();
  EXPECT_FALSE(fly->isPlaying());
  fly->SetTotalTime(4);
  // Speed is 1 / 4, worked out from the time alone, without the curve's length.
  EXPECT_FLOAT_EQ(fly->speed, 0.25f);
  EXPECT_EQ(coin->position(), (Vector3{-7, -7, 0}));
}

TEST_F(NoCurveTest, StartAndRunningFramesFailWithAnError) {
  struct Case {
    const char* name;
    bool autoStart;
    bool target;
    bool fails;
  } cases[] = {
      {"plain", false, false, false},
      {"autoStart", true, false, true},
      {"targetTrm", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    fly->autoStart = c.autoStart;
    if (c.target) fly->targetTrm = GameObject::Create("target")->transform();
    Step(0.1);
    // What start throws does not come out of Step; it shows up as an exception line in the log.
    EXPECT_EQ(logs->Contains(LogType::Exception, "curve is not set"), c.fails);
  }
  // A running frame fails each time.
  logs->Clear();
  // Runs on the flight of the last row, whose start has failed; continuing it still gives it
  // frames.
  fly->ContinueAnimation();
  StepFrames(3, 0.1);
  // A failed frame does not pause the flight, so three frames leave three lines.
  EXPECT_EQ(logs->Count("curve is not set"), 3);
  EXPECT_EQ(coin->position(), (Vector3{-7, -7, 0}));
}

}  // namespace
