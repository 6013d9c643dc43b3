// The start-up steps and the generic-reference components of the boot scene.
#include <gtest/gtest.h>

#include "boot/AOTGenericReferences.h"
#include "boot/AOTHelper.h"
#include "boot/NetworkCheckStep.h"
#include "common/EngineFixture.h"
#include "platform/engine/GameObject.h"

namespace {

// Pins the value, name and progress-bar target of each boot step, then checks the
// generic-reference components. The component test works through the static
// AOTHelper::ensureAction, which outlives the game objects, so the test empties it before and
// after use.
TEST(NetworkCheckStepTest, ValuesNamesAndBarTargets) {
  struct Case {
    NetworkCheckStep step;
    int value;
    const char* name;
    float target;
  } cases[] = {
      {NetworkCheckStep::none, 0, "none", 0.0f},
      {NetworkCheckStep::waitLogin, 1, "waitLogin", 0.2f},
      {NetworkCheckStep::startLogin, 2, "startLogin", 0.4f},
      {NetworkCheckStep::startUpdate, 3, "startUpdate", 0.8f},
      {NetworkCheckStep::end, 4, "end", 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.step), c.value) << c.name;
    EXPECT_STREQ(NameOf(c.step), c.name);
    EXPECT_EQ(ProgressTargetOf(c.step), c.target) << c.name;
  }
  // 5 is one past the last step and -1 one before the first: values outside the enum give an empty
  // bar, and an empty name rather than a null pointer.
  EXPECT_EQ(ProgressTargetOf(static_cast<NetworkCheckStep>(5)), 0.0f);
  EXPECT_EQ(ProgressTargetOf(static_cast<NetworkCheckStep>(-1)), 0.0f);
  EXPECT_STREQ(NameOf(static_cast<NetworkCheckStep>(9)), "");
}

class GenericReferencesTest : public testing_support::EngineFixture {};

TEST_F(GenericReferencesTest, CreationKeepsOneNeverRunAction) {
  AOTHelper::ensureAction = nullptr;
  auto* go = engine::GameObject::Create("AOT");
  go->AddComponent<AOTGenericReferences>();
  go->AddComponent<AOTHelper>();
  ASSERT_TRUE(AOTHelper::ensureAction);
  bool kept = false;
  // A marker action in the slot reveals two things: whether creating a second component runs it,
  // and whether it gets replaced.
  AOTHelper::ensureAction = [&kept] { kept = true; };
  engine::GameObject::Create("AOT2")->AddComponent<AOTHelper>();
  EXPECT_FALSE(kept);  // handed over, never run
  AOTHelper::ensureAction();
  EXPECT_TRUE(kept);  // and not replaced by the second component
  AOTHelper::ensureAction = nullptr;
  EXPECT_FALSE(JsonAotHelper::AlwaysFalse());
  bool ran = false;
  // The callback is accepted but not called, in line with AlwaysFalse.
  JsonAotHelper::EnsureType([&] { ran = true; });
  EXPECT_FALSE(ran);
  Step();
  EXPECT_TRUE(logs->messages().empty());
}

}  // namespace
