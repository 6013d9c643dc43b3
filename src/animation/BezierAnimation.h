// BezierAnimation: flies an object from the start point to the end point of a curve in a set
// time, stepped once per frame, with begin, pause, continue, stop and reset controls, an
// optional end animation and a completion callback.
//
//   auto* fly = go->AddComponent<animation::BezierAnimation>();
//   fly->curve = curve;            // control point 0 is the start, control point 1 the end
//   fly->flyObj = coin->transform();
//   fly->SetTotalTime(0.5f);
//   fly->OnCompleteAction([] { ... });
#pragma once

#include <functional>
#include <string>

#include "animation/BezierCurve.h"
#include "platform/engine/Animator.h"
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/engine/Transform.h"

namespace animation {

class BezierAnimation : public engine::Component {
 public:
  // Set in the scene.
  engine::Ref<BezierCurve> curve;  // required
  // Kept with the component; the flight reads the curve's own handles.
  engine::Vector3 point01_Handle_01;
  engine::Vector3 point01_Handle_02;
  engine::Vector3 point02_Handle_01;
  engine::Vector3 point02_Handle_02;
  engine::Ref<engine::Transform> targetTrm;  // when set, its position becomes the end point at Start
  float speed = 0;                           // progress per second
  bool autoStart = true;
  engine::Ref<engine::Transform> flyObj;
  engine::Ref<engine::Animator> flyFinishPlayAnim;
  std::string flyFinishPlayAnimName;

  // Run-time state.
  std::function<void()> mOnComplete;
  bool paused = true;
  float t = 0;  // 0 at the start point, 1 at the end point

  bool isPlaying() const { return !paused; }
  // The curve's points at 0 and 1; setting them moves control point 0 or 1.
  engine::Vector3 startPoint() const;
  void SetStartPoint(engine::Vector3 world);
  engine::Vector3 endPoint() const;
  void SetEndPoint(engine::Vector3 world);
  // 1 / speed, and setting speed from it.
  float totalTime() const { return 1.0f / speed; }
  void SetTotalTime(float seconds) { speed = 1.0f / seconds; }
  // flyObj, or this component's own transform (logging an error) when it is not set.
  engine::Transform* realTarget() const;

  void BeginAnimation();
  void ResetAnimation();
  void PauseAnimation();
  void StopAnimation();
  void ContinueAnimation();
  void OnCompleteAction(std::function<void()> action);
  void Show();
  void Hide();
  void FlyFinishPlayAnim();

  void Start() override;
  void Update() override;

 private:
  BezierCurve& RequireCurve() const;
};

}  // namespace animation
