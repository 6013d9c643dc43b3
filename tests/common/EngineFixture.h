// A tiny scene on a manual clock: an engine whose frames tests step with chosen frame times,
// a temporary persistent data directory and package directory, and captured log lines.
//
//   class MyTest : public testing_support::EngineFixture {};
//   TEST_F(MyTest, Works) {
//     auto* go = engine::GameObject::Create("x");
//     Step(0.1);          // one frame of 0.1 s
//     StepFrames(5, 0.02);
//   }
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Engine.h"

namespace testing_support {

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Advances the clock by dt and runs one frame.
  void Step(double dt = 1.0 / 60);
  void StepFrames(int frames, double dt = 1.0 / 60);
  // Steps frames of dt until pred() holds or `maxFrames` have run; returns pred().
  template <typename Pred>
  bool StepUntil(Pred pred, int maxFrames = 1000, double dt = 1.0 / 60) {
    for (int i = 0; i < maxFrames && !pred(); ++i) Step(dt);
    return pred();
  }
  // Re-creates the engine with the same data directory (a second start in the same process).
  void RestartEngine();

  // Override to change the application facts before the engine starts.
  virtual void Configure(engine::ApplicationConfig& config) { (void)config; }

  std::shared_ptr<engine::ManualClock> clock;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<TempDir> dataDir;
  std::unique_ptr<TempDir> packageDir;
  std::unique_ptr<LogCapture> logs;
};

}  // namespace testing_support
