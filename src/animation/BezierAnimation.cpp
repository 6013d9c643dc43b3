// BezierAnimation: controls and the per-frame flight step.
#include "animation/BezierAnimation.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"

namespace animation {

using engine::Vector3;

// Moves a target along a curve by advancing t each frame, with paused as the single gate on that
// step. Begin and Reset both rewind to the start point, but only Begin unpauses and shows the
// object. Reaching t = 1 plays the end animation, runs the callback and pauses.
BezierCurve& BezierAnimation::RequireCurve() const {
  BezierCurve* c = curve.get();
  if (!c) throw std::logic_error(fmt::format("BezierAnimation '{}': curve is not set", name()));
  return *c;
}

Vector3 BezierAnimation::startPoint() const { return RequireCurve().GetPointAt(0); }

void BezierAnimation::SetStartPoint(Vector3 world) { RequireCurve().SetPointPosition(0, world); }

// GetPointAt(1) gives the last control point, which is control point 1 on a two-point curve.
Vector3 BezierAnimation::endPoint() const { return RequireCurve().GetPointAt(1); }

void BezierAnimation::SetEndPoint(Vector3 world) { RequireCurve().SetPointPosition(1, world); }

engine::Transform* BezierAnimation::realTarget() const {
  if (engine::Transform* target = flyObj.get()) return target;
  engine::Debug::LogError("flyObj 未设置！");
  return transform();
}

void BezierAnimation::BeginAnimation() {
  engine::Transform* target = realTarget();
  target->SetPosition(startPoint());
  t = 0;
  paused = false;
  Show();
}

void BezierAnimation::ResetAnimation() {
  engine::Transform* target = realTarget();
  target->SetPosition(startPoint());
  t = 0;
  paused = true;
}

void BezierAnimation::PauseAnimation() { paused = true; }

// Keeps t, so ContinueAnimation resumes from the same place.
void BezierAnimation::StopAnimation() { paused = true; }

void BezierAnimation::ContinueAnimation() { paused = false; }

void BezierAnimation::OnCompleteAction(std::function<void()> action) { mOnComplete = std::move(action); }

void BezierAnimation::Show() { gameObject()->SetActive(true); }

void BezierAnimation::Hide() { gameObject()->SetActive(false); }

void BezierAnimation::FlyFinishPlayAnim() {
  engine::Animator* animator = flyFinishPlayAnim.get();
  if (animator && !flyFinishPlayAnimName.empty()) animator->Play(flyFinishPlayAnimName);
}

void BezierAnimation::Start() {
  // Read once, before the flight begins; later moves of the target do not shift the end point.
  if (engine::Transform* target = targetTrm.get()) SetEndPoint(target->position());
  if (autoStart) BeginAnimation();
}

void BezierAnimation::Update() {
  if (paused) return;
  // With speed 2 (a total time of 0.5 s) and a 0.1 s frame, t grows by 0.2.
  t += speed * static_cast<float>(engine::Engine::Current().deltaTime());
  if (t < 1) {
    engine::Transform* target = realTarget();
    // GetPointAt returns the last control point from t = 0.99 on, so the object can arrive before
    // the completing frame.
    target->SetPosition(RequireCurve().GetPointAt(t));
    return;
  }
  // The completing frame leaves the object where the previous frame put it.
  t = 1;
  FlyFinishPlayAnim();
  // A copy: the callback may replace or clear the callback it runs from.
  if (auto complete = mOnComplete) complete();
  paused = true;
}

}  // namespace animation
