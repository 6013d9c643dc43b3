// The manual-clock engine fixture.
#include "common/EngineFixture.h"

#include "platform/engine/Debug.h"

namespace testing_support {

// Runs an engine on a hand-driven clock, so frames happen when a test calls Step. SetUp makes the
// temporary directories first because the config needs their paths, then lets the subclass adjust
// it. Log capture starts before the engine, so lines from its construction are collected too.
void EngineFixture::SetUp() {
  engine::Debug::SetConsoleOutput(std::getenv("BOOTLAYER_TEST_LOG") != nullptr);
  dataDir = std::make_unique<TempDir>("bootlayer-data");
  packageDir = std::make_unique<TempDir>("bootlayer-package");
  engine::ApplicationConfig config;
  config.persistentDataPath = dataDir->str();
  config.packagePath = packageDir->str();
  config.contentRuntimePath = packageDir->str() + "/aa";
  Configure(config);
  engine::Application::Configure(config);
  logs = std::make_unique<LogCapture>();
  clock = std::make_shared<engine::ManualClock>();
  engine = std::make_unique<engine::Engine>(clock);
}

void EngineFixture::TearDown() {
  // The engine goes before the capture, which still hears its shutdown.
  engine.reset();
  logs.reset();
}

void EngineFixture::Step(double dt) {
  clock->Advance(dt);
  engine->Tick();
}

void EngineFixture::StepFrames(int frames, double dt) {
  for (int i = 0; i < frames; ++i) Step(dt);
}

void EngineFixture::RestartEngine() {
  engine.reset();
  clock = std::make_shared<engine::ManualClock>();
  engine = std::make_unique<engine::Engine>(clock);
}

}  // namespace testing_support
