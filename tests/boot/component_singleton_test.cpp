// ComponentSingleton: found, created hidden and surviving scene changes, duplicates, re-creation.
#include "boot/ComponentSingleton.h"

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"

using engine::GameObject;
using engine::Ref;

namespace {

// Exercises ComponentSingleton with small probe types, covering how an instance is found, created,
// rejected as a duplicate and replaced after destruction. Instance() returns the registered
// component, or one it finds in the scene, and otherwise creates one on a hidden object.
// Destruction takes effect in a later Step, so the tests hold Ref handles, which turn false once
// their object is gone, and read them after stepping.
class Probe : public Solvane::ComponentSingleton<Probe> {
 public:
  // Counts only the awakening as the accepted instance; a duplicate keeps 0, which is how the
  // tests tell the two apart.
  int singletonAwakes = 0;

 protected:
  void OnSingletonAwake() override { ++singletonAwakes; }
};

class Other : public Solvane::ComponentSingleton<Other> {};

class Extra : public engine::Component {};

class ComponentSingletonTest : public testing_support::EngineFixture {
 protected:
  int LiveProbes() { return static_cast<int>(engine->FindObjectsOfType<Probe>(true).size()); }
};

TEST_F(ComponentSingletonTest, NoneInTheSceneCreatesAHiddenObjectThatSurvivesSceneChanges) {
  Probe* p = Probe::Instance();
  ASSERT_NE(p, nullptr);
  GameObject* go = p->gameObject();
  EXPECT_EQ(go->name, "GameObject");
  EXPECT_EQ(go->hideFlags, engine::HideFlags::HideAndDontSave);
  EXPECT_TRUE(go->dontDestroyOnLoad);
  EXPECT_EQ(p->singletonAwakes, 1);
  EXPECT_EQ(Probe::Instance(), p);

  engine->LoadScene("Game");
  Step();
  Ref<Probe> ref(p);
  EXPECT_TRUE(ref);
  EXPECT_EQ(Probe::Instance(), p);
  EXPECT_EQ(LiveProbes(), 1);
}

TEST_F(ComponentSingletonTest, ASecondOnePlacedInTheSceneDestroysItsOwnObject) {
  GameObject* first = GameObject::Create("first");
  Probe* kept = first->AddComponent<Probe>();
  GameObject* second = GameObject::Create("second");
  second->AddComponent<Extra>();
  // The component is refused while it is being added, yet the pointer stays usable until the next
  // Step removes the object.
  Probe* dup = second->AddComponent<Probe>();
  Ref<GameObject> secondRef(second);
  Ref<Probe> dupRef(dup);
  EXPECT_EQ(dup->singletonAwakes, 0);
  Step();
  EXPECT_FALSE(secondRef);  // the whole object, its other components too
  EXPECT_FALSE(dupRef);
  EXPECT_EQ(Probe::Instance(), kept);
  EXPECT_TRUE(first->dontDestroyOnLoad);
  EXPECT_EQ(kept->singletonAwakes, 1);
  // A type of its own: Other is not affected by the Probe registration.
  Other* other = Other::Instance();
  EXPECT_NE(other->gameObject(), first);
}

TEST_F(ComponentSingletonTest, DestroyedInstanceIsMadeAgain) {
  Probe* p = Probe::Instance();
  // Saved before the destruction, since p must not be used afterwards. Ids are compared because a
  // new object may reuse the old address.
  const int oldId = p->GetInstanceID();
  engine::Destroy(p->gameObject());
  Step();
  Probe* again = Probe::Instance();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->GetInstanceID(), oldId);
  EXPECT_EQ(again->singletonAwakes, 1);
  EXPECT_EQ(LiveProbes(), 1);
}

TEST_F(ComponentSingletonTest, DestroyedInstanceIsFoundAgainInTheScene) {
  Probe* p = Probe::Instance();
  GameObject* waiting = GameObject::Create("waiting");
  waiting->SetActive(false);
  Probe* later = waiting->AddComponent<Probe>();  // inactive: not created yet, not found
  engine::Destroy(p->gameObject());
  Step();
  {
    // Activated while the engine defers Awake: Instance() finds it before its creation step.
    engine::AwakeScope scope;
    waiting->SetActive(true);
    // Instance() registers the component here, ahead of its own awakening. That later step must
    // recognise itself as the registered one, or it would destroy its own object.
    EXPECT_EQ(Probe::Instance(), later);
  }
  Step();
  Ref<GameObject> waitingRef(waiting);
  EXPECT_TRUE(waitingRef);  // its own creation step does not treat it as a duplicate
  EXPECT_EQ(Probe::Instance(), later);
  EXPECT_EQ(later->singletonAwakes, 1);
  EXPECT_EQ(LiveProbes(), 1);
}

TEST_F(ComponentSingletonTest, InactiveOneIsNotFoundAndBecomesADuplicateWhenActivated) {
  GameObject* inactive = GameObject::Create("inactive");
  inactive->SetActive(false);
  inactive->AddComponent<Probe>();
  Probe* made = Probe::Instance();
  EXPECT_NE(made->gameObject(), inactive);
  // Its creation step runs only now, when another instance is already registered, so being older
  // in the scene does not help it.
  inactive->SetActive(true);
  Ref<GameObject> ref(inactive);
  Step();
  EXPECT_FALSE(ref);
  EXPECT_EQ(Probe::Instance(), made);
}

}  // namespace
