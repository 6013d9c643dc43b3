// Widgets and events: subscriber order and changes during dispatch, toggle and slider
// notification rules, input field edits, buttons and taps.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/PointerInput.h"
#include "platform/engine/RectTransform.h"
#include "platform/engine/Widgets.h"

using namespace engine;

namespace {

class WidgetsTest : public testing_support::EngineFixture {};

TEST(EventTest, SubscribersRunInOrderAddedAndCanBeRemoved) {
  Event<int> e;
  std::vector<std::string> calls;
  auto a = e.AddListener([&](int v) { calls.push_back("a" + std::to_string(v)); });
  auto b = e.AddListener([&](int v) { calls.push_back("b" + std::to_string(v)); });
  e.AddListener([&](int v) { calls.push_back("c" + std::to_string(v)); });
  e.Invoke(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "c1"}));
  EXPECT_TRUE(e.RemoveListener(b));
  EXPECT_FALSE(e.RemoveListener(b));
  EXPECT_FALSE(e.RemoveListener(0));
  calls.clear();
  e.Invoke(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"a2", "c2"}));
  EXPECT_TRUE(e.HasListener(a));
  e.RemoveAllListeners();
  calls.clear();
  e.Invoke(3);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(e.AddListener(nullptr), 0u);
  EXPECT_EQ(e.listenerCount(), 0);
}

TEST(EventTest, ChangesDuringDispatchAreSafe) {
  Event<> e;
  std::vector<std::string> calls;
  ListenerId self = 0, later = 0;
  self = e.AddListener([&] {
    calls.push_back("self");
    e.RemoveListener(self);   // removes itself while running
    e.RemoveListener(later);  // and one not yet called
    e.AddListener([&] { calls.push_back("added"); });
  });
  later = e.AddListener([&] { calls.push_back("later"); });
  e.AddListener([&] { calls.push_back("last"); });
  e.Invoke();
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "last"}));
  calls.clear();
  e.Invoke();
  EXPECT_EQ(calls, (std::vector<std::string>{"last", "added"}));
}

TEST(EventTest, CopiesCarryNoSubscribers) {
  Event<> e;
  int n = 0;
  e.AddListener([&] { ++n; });
  Event<> copy = e;
  copy.Invoke();
  EXPECT_EQ(n, 0);
  EXPECT_EQ(e.listenerCount(), 1);
}

TEST_F(WidgetsTest, ToggleNotifiesOnlyOnChange) {
  auto* t = GameObject::CreateWith<RectTransform>("tog")->AddComponent<Toggle>();
  std::vector<bool> seen;
  t->onValueChanged.AddListener([&](bool v) { seen.push_back(v); });
  ASSERT_TRUE(t->isOn());
  t->SetIsOn(true);  // already on
  EXPECT_TRUE(seen.empty());
  t->SetIsOn(false);
  t->SetIsOn(false);
  t->SetIsOn(true);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  t->SetIsOnWithoutNotify(false);
  EXPECT_FALSE(t->isOn());
  EXPECT_EQ(seen.size(), 2u);
  PointerInput::Tap(t->gameObject(), {0, 0});  // a tap flips it
  EXPECT_TRUE(t->isOn());
  EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
  t->interactable = false;
  PointerInput::Tap(t->gameObject(), {0, 0});
  EXPECT_TRUE(t->isOn());
}

TEST_F(WidgetsTest, SliderClampsAndNotifiesOnChange) {
  auto* s = GameObject::CreateWith<RectTransform>("sld")->AddComponent<Slider>();
  s->SetMinValue(6);
  s->SetMaxValue(24);
  EXPECT_FLOAT_EQ(s->value(), 6);  // clamped into the new range
  std::vector<float> seen;
  s->onValueChanged.AddListener([&](float v) { seen.push_back(v); });
  s->SetValueWithoutNotify(12);
  EXPECT_FLOAT_EQ(s->value(), 12);
  EXPECT_TRUE(seen.empty());
  s->SetValue(17.9f);
  s->SetValue(17.9f);  // unchanged
  s->SetValue(100);
  s->SetValue(-3);
  EXPECT_EQ(seen, (std::vector<float>{17.9f, 24, 6}));
  EXPECT_FLOAT_EQ(s->normalizedValue(), 0);
  s->SetWholeNumbers(true);
  s->SetValue(7.6f);
  EXPECT_FLOAT_EQ(s->value(), 8);
  s->SetMaxValue(7);  // the value falls into the smaller range
  EXPECT_FLOAT_EQ(s->value(), 7);
  EXPECT_FLOAT_EQ(seen.back(), 7);
}

TEST_F(WidgetsTest, InputFieldRaisesEditEventsWithTheNewText) {
  auto* go = GameObject::CreateWith<RectTransform>("ipt");
  auto* f = go->AddComponent<InputField>();
  auto* label = go->AddComponent<Text>();
  f->textComponent = label;
  std::vector<std::string> edits, ends;
  f->onValueChanged.AddListener([&](const std::string& s) { edits.push_back(s); });
  f->onEndEdit.AddListener([&](const std::string& s) { ends.push_back(s); });
  f->SetText("E");
  f->SetText("Er");
  f->SetText("Er");
  f->SetText("");
  f->SetTextWithoutNotify("quiet");
  f->EndEdit();
  EXPECT_EQ(edits, (std::vector<std::string>{"E", "Er", ""}));
  EXPECT_EQ(ends, (std::vector<std::string>{"quiet"}));
  EXPECT_EQ(label->text, "");
}

TEST_F(WidgetsTest, ButtonClickReachesTheButtonFromItsLabel) {
  auto* go = GameObject::CreateWith<RectTransform>("btn");
  auto* b = go->AddComponent<Button>();
  auto* label = GameObject::CreateWith<RectTransform>("Text");
  label->transform()->SetParent(go->transform());
  label->AddComponent<Text>()->text = "OK";
  int clicks = 0;
  b->onClick.AddListener([&] { ++clicks; });
  PointerInput::Tap(label, {1, 1});
  PointerInput::Tap(go, {1, 1});
  EXPECT_EQ(clicks, 2);
  b->interactable = false;
  PointerInput::Tap(go, {1, 1});
  b->Press();
  EXPECT_EQ(clicks, 2);
  b->interactable = true;
  go->SetActive(false);
  PointerInput::Tap(go, {1, 1});
  b->Press();
  EXPECT_EQ(clicks, 2);
}

}  // namespace
