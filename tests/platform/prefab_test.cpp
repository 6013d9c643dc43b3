// Prefabs: instantiation with fields and cross-references, independence of instances, the
// errors for bad documents (nothing left behind), and copies of live object trees.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Prefab.h"
#include "platform/engine/RectTransform.h"
#include "platform/engine/Widgets.h"

using namespace engine;

namespace {

// Documents store the number, not the name: "kind": 1 in kPrompt must arrive as Res. Renumbering
// would change what existing documents mean.
enum class Kind { App = 0, Res = 1 };

// Has a field for each sort of value the tests load: events, object lists, object and component
// references, numbers, text, colour, vector and enum. The members are public so that the
// registration below can take their addresses.
class Panel : public Component {
 public:
  Event<> onComplete;
  std::vector<GameObject*> Contents;
  GameObject* obj_Force = nullptr;
  Text* title = nullptr;
  // A Ref compares equal to nullptr once its target is destroyed, which the independence test
  // relies on; a plain pointer such as title would be left dangling.
  Ref<Button> button;
  Panel* self = nullptr;
  int count = 0;
  float ratio = 0;
  std::string label;
  Color tint;
  Vector2 size;
  Kind kind = Kind::App;
  bool wiredAtAwake = false;
  int lateCalls = 0;
  std::vector<std::string> searches;
  // Takes a snapshot at the moment Awake runs. Checking the fields after Instantiate could not
  // tell whether they were filled before or after Awake. The size of 2 matches the Contents list
  // in kPrompt, so other documents leave this false.
  void Awake() override { wiredAtAwake = obj_Force && title && button && Contents.size() == 2; }
  void OnLateGame() { ++lateCalls; }
  // Takes a string, so it fits the input field's onValueChanged but not a button's onClick, which
  // passes no arguments. One of the bad-value cases depends on that mismatch.
  void OnSearch(const std::string& s) { searches.push_back(s); }
};

// Registers the type during static initialisation, before a test parses a document that names it.
// The strings are the keys and method names documents must use, and a key that is not listed is
// refused at parse. The counters and wiredAtAwake are left out, so a document cannot set them.
const ComponentRegistrar<Panel> kPanel("test.Panel", [](ComponentFields<Panel>& f) {
  f.Field("onComplete", &Panel::onComplete)
      .Field("Contents", &Panel::Contents)
      .Field("obj_Force", &Panel::obj_Force)
      .Field("title", &Panel::title)
      .Field("button", &Panel::button)
      .Field("self", &Panel::self)
      .Field("count", &Panel::count)
      .Field("ratio", &Panel::ratio)
      .Field("label", &Panel::label)
      .Field("tint", &Panel::tint)
      .Field("size", &Panel::size)
      .Field("kind", &Panel::kind)
      .Method("OnLateGame", &Panel::OnLateGame)
      .Method("OnSearch", &Panel::OnSearch);
});

// Not registered: a tree holding it cannot be copied.
class Unlisted : public Component {};

// The shared good document. The panel's references point at ids that appear further down, so they
// can be resolved only once the whole tree exists. A reference may name an object where a
// component is wanted: "late" is an object, and the field receives its Button. Event targets come
// in both forms too: onClick names the object "root" and the method is found on one of its
// components, while onValueChanged names the component "panel" directly. Ids are optional, as
// "Search" shows.
const char* kPrompt = R"({
  "version": 1,
  "root": {
    "name": "Prompt", "id": "root",
    "rectTransform": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
    "components": [
      {"type": "test.Panel", "id": "panel", "fields": {
        "Contents": [{"ref": "app"}, {"ref": "res"}],
        "obj_Force": {"ref": "force"},
        "title": {"ref": "title"},
        "button": {"ref": "late"},
        "self": {"ref": "panel"},
        "count": 3, "ratio": 0.5, "label": "更新", "tint": "#FF000080", "size": [2, 4], "kind": 1
      }}
    ],
    "children": [
      {"name": "App", "id": "app", "rectTransform": {"anchorMin": [0, 1], "anchorMax": [1, 1], "pivot": [0.5, 1],
                                                    "sizeDelta": [0, 50], "anchoredPosition": [0, -10]},
       "children": [
         {"name": "Title", "id": "title", "rectTransform": {},
          "components": [{"type": "Text", "fields": {"text": "New version", "fontSize": 30, "color": [1, 1, 0]}}]},
         {"name": "Force", "id": "force", "active": false},
         {"name": "Late", "id": "late", "rectTransform": {},
          "components": [{"type": "Button", "fields": {"onClick": [{"target": {"ref": "root"}, "method": "OnLateGame"}]}}]},
         {"name": "Search", "rectTransform": {},
          "components": [{"type": "InputField", "fields": {"text": "x",
            "onValueChanged": [{"target": {"ref": "panel"}, "method": "OnSearch"}]}}]}
       ]},
      {"name": "Res", "id": "res", "active": false}
    ]
  }
})";

// Adds a portrait canvas as a parent for instances and a count of live objects for spotting
// leftovers.
class PrefabTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Set before the canvas is created; the layout numbers in the tests assume 1080 by 1920.
    Screen::SetResolution(1080, 1920);
    canvasGo = GameObject::CreateWith<RectTransform>("Canvas");
    canvasGo->AddComponent<Canvas>();
  }
  // Counts every object the engine holds, including ones with no parent, so a half-built tree that
  // was never attached would still show up.
  size_t LiveObjects() const { return engine->AllObjects().size(); }
  GameObject* canvasGo = nullptr;
};

TEST_F(PrefabTest, InstantiatesFieldsAndReferencesBeforeAwake) {
  Prefab prefab = Prefab::Parse(kPrompt, "UI_EM_Update");
  GameObject* go = prefab.Instantiate(canvasGo->transform());
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->name, "Prompt");
  EXPECT_EQ(go->transform()->parent(), canvasGo->transform());
  auto* panel = go->GetComponent<Panel>();
  ASSERT_NE(panel, nullptr);
  // Instantiate has already run Awake by the time it returns, and the references were in place by
  // then. No Step is needed.
  EXPECT_TRUE(panel->wiredAtAwake);
  EXPECT_TRUE(panel->awakened());
  Transform* app = go->transform()->Find("App");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(panel->Contents, (std::vector<GameObject*>{app->gameObject(), go->transform()->Find("Res")->gameObject()}));
  EXPECT_EQ(panel->obj_Force, go->transform()->Find("App/Force")->gameObject());
  EXPECT_FALSE(panel->obj_Force->activeSelf());
  EXPECT_EQ(panel->title, go->transform()->Find("App/Title")->gameObject()->GetComponent<Text>());
  EXPECT_EQ(panel->title->text, "New version");
  EXPECT_EQ(panel->title->fontSize, 30);
  // The document gives three colour components, [1, 1, 0]; alpha is filled in as 1.
  EXPECT_EQ(panel->title->color, Color(1, 1, 0, 1));
  EXPECT_EQ(panel->self, panel);
  EXPECT_EQ(panel->count, 3);
  EXPECT_FLOAT_EQ(panel->ratio, 0.5f);
  EXPECT_EQ(panel->label, "更新");
  EXPECT_FLOAT_EQ(panel->tint.r, 1);
  // The last two hex digits of #FF000080 are the alpha: 0x80 is 128, so 128 / 255, about 0.502.
  EXPECT_NEAR(panel->tint.a, 128 / 255.0f, 1e-6f);
  EXPECT_EQ(panel->size, Vector2(2, 4));
  EXPECT_EQ(panel->kind, Kind::Res);

  // Rect layout from the document, against the canvas.
  auto* rt = static_cast<RectTransform*>(app);
  // The root stretches over the canvas and App spans the root's full width, so the width is 1080 +
  // 0. Both vertical anchors sit at the top, so the height is the sizeDelta of 50 alone.
  EXPECT_EQ(rt->rect().size(), Vector2(1080, 50));
  // Measured from the parent's centre: the top edge is at 1920 / 2 = 960, and the anchored
  // position takes 10 off.
  EXPECT_FLOAT_EQ(rt->localPosition.y, 950);

  // Bound events call the registered methods.
  PointerInput::Tap(panel->button->gameObject(), {0, 0});
  EXPECT_EQ(panel->lateCalls, 1);
  auto* input = go->transform()->Find("App/Search")->gameObject()->GetComponent<InputField>();
  EXPECT_EQ(input->text(), "x");
  input->SetText("err");
  // Exactly one entry: loading the initial text "x" did not fire onValueChanged, while SetText
  // did.
  EXPECT_EQ(panel->searches, (std::vector<std::string>{"err"}));
}

TEST_F(PrefabTest, TwoInstancesAreIndependentTrees) {
  Prefab prefab = Prefab::Parse(kPrompt, "UI_EM_Update");
  GameObject* a = prefab.Instantiate();
  GameObject* b = prefab.Instantiate();
  ASSERT_NE(a, b);
  auto* pa = a->GetComponent<Panel>();
  auto* pb = b->GetComponent<Panel>();
  EXPECT_NE(pa, pb);
  // Force sits at root/App/Force, so two steps up must reach the root of the same instance. A
  // reference resolved into the other tree would end at the wrong root.
  EXPECT_EQ(pa->obj_Force->transform()->parent()->parent(), a->transform());
  EXPECT_EQ(pb->obj_Force->transform()->parent()->parent(), b->transform());
  EXPECT_NE(pa->title, pb->title);
  EXPECT_EQ(pb->self, pb);

  // Only b's button is tapped. Had the persistent call been bound to the first instance, or shared
  // by both, pa's counter would move.
  PointerInput::Tap(pb->button->gameObject(), {0, 0});
  EXPECT_EQ(pa->lateCalls, 0);
  EXPECT_EQ(pb->lateCalls, 1);
  pa->title->text = "changed";
  EXPECT_EQ(pb->title->text, "New version");

  // The Ref is taken while the panel is alive. After Destroy the raw pointers a and pa must not be
  // used, so the check goes through refA, and only after a Step.
  Ref<Panel> refA(pa);
  Destroy(a);
  Step();
  EXPECT_EQ(refA, nullptr);
  EXPECT_EQ(pb->title->text, "New version");
  // The second instance still works after the first is gone: its counter goes from 1 to 2.
  PointerInput::Tap(pb->button->gameObject(), {0, 0});
  EXPECT_EQ(pb->lateCalls, 2);
}

TEST_F(PrefabTest, UnknownComponentTypeIsRefusedWithAClearError) {
  const char* doc = R"({"root": {"name": "Root", "children": [
      {"name": "Child", "components": [{"type": "NoSuchThing"}]}]}})";
  // Taken before Parse, to show that a refused document creates no objects.
  size_t before = LiveObjects();
  try {
    Prefab::Parse(doc, "broken");
    // FAIL records the failure and returns from the test instead of throwing a PrefabError, so the
    // catch below cannot swallow it.
    FAIL() << "expected a PrefabError";
  } catch (const PrefabError& e) {
    // The error gives the path from the root, 'Root/Child', so that a bad object can be found in a
    // large document.
    EXPECT_STREQ(e.what(), "prefab 'broken': object 'Root/Child': unknown component type 'NoSuchThing'");
  }
  EXPECT_EQ(LiveObjects(), before);
}

// A document paired with the complete text of what(). The wording is part of what is tested, so
// changing a message means changing its row.
struct BadCase {
  const char* doc;
  const char* message;  // expected error text (exact)
};

// Mistakes that can be seen without building anything: misspelt keys, duplicate ids, conflicting
// transforms, a wrong version or shape. Values and references are checked later, at Instantiate.
// An object whose name is unusable appears in the message under the default name 'GameObject'.
TEST_F(PrefabTest, BadDocumentsAreRefusedAtParse) {
  const BadCase cases[] = {
      {R"({"root": {"name": "R", "components": [{"type": "test.Panel", "fields": {"cout": 1}}]}})",
       "prefab 'p': object 'R': component 'test.Panel' has no field 'cout'"},
      {R"({"root": {"name": "R", "id": "x", "children": [{"name": "C", "id": "x"}]}})",
       "prefab 'p': object 'R/C': id 'x' is used twice"},
      {R"({"root": {"name": "R", "colour": 1}})", "prefab 'p': object 'R': unknown key 'colour'"},
      {R"({"root": {"name": "R", "transform": {}, "rectTransform": {}}})",
       "prefab 'p': object 'R': give either 'transform' or 'rectTransform', not both"},
      {R"({"root": {"name": "R", "rectTransform": {"pivt": [0, 0]}}})",
       "prefab 'p': object 'R': unknown key 'pivt' in 'rectTransform'"},
      {R"({"version": 2, "root": {}})", "prefab 'p': unsupported version 2"},
      {R"({"objects": []})", "prefab 'p': unknown key 'objects'"},
      {R"([])", "prefab 'p': the document must be a JSON object"},
      {R"({"root": {"name": {"ve": 1}}})", "prefab 'p': object 'GameObject': 'name' must be a string"},
      {R"({"root": {"name": 7, "children": [{"name": "C"}]}})",
       "prefab 'p': object 'GameObject': 'name' must be a string"},
  };
  for (const auto& c : cases) {
    try {
      Prefab::Parse(c.doc, "p");
      // ADD_FAILURE lets the loop carry on, so one accepted document does not hide the results of
      // the rest.
      ADD_FAILURE() << "accepted: " << c.doc;
    } catch (const PrefabError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.doc;
    }
  }
  // Truncated JSON, and a number past the range of a double (the JSON reader reports that as
  // out of range rather than as a syntax error; it still reaches the caller as a PrefabError).
  for (const char* doc : {"{\"root\": ", "{\"version\": 1e9999, \"root\": {}}", "[7155.1e9999999]"}) {
    try {
      Prefab::Parse(doc, "p");
      ADD_FAILURE() << "accepted: " << doc;
    } catch (const PrefabError& e) {
      // rfind with position 0 can match only at the very start, so this is a prefix test. The text
      // after the bracket comes from the JSON reader and is not pinned here.
      EXPECT_EQ(std::string(e.what()).rfind("prefab 'p': not valid JSON (", 0), 0u) << e.what();
    }
  }
  // Nesting past the bound is refused before the tree is walked (a deep tree of children would
  // otherwise overflow the stack while it is checked).
  std::string deepChildren = R"({"root": {"name": "R")";
  // Each round opens an array and an object, and the next loop closes them in the same number, so
  // the finished text is well-formed JSON. Depth is then the only reason to refuse it.
  for (int i = 0; i < 100000; ++i) deepChildren += R"(, "children": [{"name": "C")";
  for (int i = 0; i < 100000; ++i) deepChildren += "}]";
  deepChildren += "}}";
  // The second document is nothing but opening brackets and never closes. It must still get the
  // nesting message and not a syntax error, so the limit has to apply before the end of the text
  // is reached.
  for (const std::string& doc : {deepChildren, std::string(100000, '[')}) {
    try {
      Prefab::Parse(doc, "p");
      ADD_FAILURE() << "accepted a deep document";
    } catch (const PrefabError& e) {
      EXPECT_EQ(std::string(e.what()), "prefab 'p': nested deeper than 128 levels");
    }
  }
}

// Each document here has the right shape and known keys, so Parse accepts it; the fault lies in a
// value or a reference and comes out only while the tree is being built.
TEST_F(PrefabTest, BadValuesFailAtInstantiateAndLeaveNothingBehind) {
  // Some rows mark the edges of conversion. The string "3" is not turned into a number, and
  // 3000000000 is a whole number but above the int limit of 2147483647. For lists the message adds
  // the index from zero, so the stray 5 in Contents is reported as [1].
  const BadCase cases[] = {
      {R"({"root": {"name": "R", "components": [{"type": "test.Panel", "fields": {"obj_Force": {"ref": "nope"}}}]}})",
       "prefab 'p': object 'R', component 'test.Panel', field 'obj_Force': no object or component with id 'nope' in "
       "this prefab"},
      {R"({"root": {"name": "R", "components": [{"type": "test.Panel", "fields": {"count": "3"}}]}})",
       "prefab 'p': object 'R', component 'test.Panel', field 'count': expected a whole number"},
      {R"({"root": {"name": "R", "components": [{"type": "test.Panel", "fields": {"count": 3000000000}}]}})",
       "prefab 'p': object 'R', component 'test.Panel', field 'count': number out of range"},
      {R"({"root": {"name": "R", "id": "R", "components": [{"type": "test.Panel", "fields": {"Contents": [{"ref": "R"}, 5]}}]}})",
       "prefab 'p': object 'R', component 'test.Panel', field 'Contents'[1]: expected a reference {\"ref\": \"<id>\"} "
       "or "
       "null"},
      {R"({"root": {"name": "R", "id": "r", "children": [{"name": "T", "id": "t"}],
           "components": [{"type": "test.Panel", "fields": {"title": {"ref": "t"}}}]}})",
       "prefab 'p': object 'R', component 'test.Panel', field 'title': object 'T' has no Text"},
      {R"({"root": {"name": "R", "components": [{"type": "Button", "id": "b"},
           {"type": "test.Panel", "fields": {"title": {"ref": "b"}}}]}})",
       "prefab 'p': object 'R', component 'test.Panel', field 'title': the referenced component is a Button, not a "
       "Text"},
      {R"({"root": {"name": "R", "id": "r", "components": [{"type": "Button", "fields": {"onClick": [
           {"target": {"ref": "r"}, "method": "Missing"}]}}]}})",
       "prefab 'p': object 'R', component 'Button', field 'onClick'[0]: no component of object 'R' has a registered "
       "method 'Missing'"},
      {R"({"root": {"name": "R", "id": "r", "components": [{"type": "test.Panel", "id": "pn"}, {"type": "Button",
           "fields": {"onClick": [{"target": {"ref": "pn"}, "method": "OnSearch"}]}}]}})",
       "prefab 'p': object 'R', component 'Button', field 'onClick'[0]: method 'OnSearch' does not take the arguments "
       "of this event"},
      {R"({"root": {"name": "R", "components": [{"type": "test.Panel", "fields": {"obj_Force": {"instance": 1}}}]}})",
       "prefab 'p': object 'R', component 'test.Panel', field 'obj_Force': references by instance id are only valid in "
       "a copy of a live object"},
      {R"({"root": {"name": "R", "rectTransform": {"pivot": [0]}}})",
       "prefab 'p': object 'R', rectTransform.pivot: expected [x, y]"},
  };
  for (const auto& c : cases) {
    // Kept outside the try block: if Parse threw here, the test would fail, which proves that the
    // error belongs to Instantiate.
    Prefab prefab = Prefab::Parse(c.doc, "p");
    size_t before = LiveObjects();
    logs->Clear();
    try {
      // A real parent is passed so that the child count below can show whether a partly built root
      // stayed attached.
      prefab.Instantiate(canvasGo->transform());
      ADD_FAILURE() << "accepted: " << c.doc;
    } catch (const PrefabError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.doc;
    }
    // The objects built before the error must be gone as soon as the exception arrives, without
    // waiting for a Step.
    EXPECT_EQ(LiveObjects(), before) << c.doc;
    EXPECT_EQ(canvasGo->transform()->childCount(), 0) << c.doc;
  }
  Step();  // nothing half-built runs later
}

// Fields are filled even while the object is inactive; only Awake waits. It then runs inside
// SetActive(true), with count already 7.
TEST_F(PrefabTest, InactiveObjectsAwakeWhenActivated) {
  Prefab prefab = Prefab::Parse(R"({"root": {"name": "R", "active": false,
      "components": [{"type": "test.Panel", "fields": {"count": 7}}]}})",
                                "p");
  GameObject* go = prefab.Instantiate();
  auto* panel = go->GetComponent<Panel>();
  EXPECT_FALSE(panel->awakened());
  EXPECT_EQ(panel->count, 7);
  go->SetActive(true);
  EXPECT_TRUE(panel->awakened());
}

TEST_F(PrefabTest, CopyOfALiveTreeRemapsInnerReferencesAndKeepsOuterOnes) {
  GameObject* outside = GameObject::Create("Outside");
  Prefab prefab = Prefab::Parse(kPrompt, "UI_EM_Update");
  GameObject* original = prefab.Instantiate(canvasGo->transform());
  auto* po = original->GetComponent<Panel>();
  // Points the field away from the Force object inside the tree. A copy must keep this pointer as
  // it is, because the target is not part of what is copied.
  po->obj_Force = outside;  // an outside reference
  po->count = 42;
  auto* app = static_cast<RectTransform*>(original->transform()->Find("App"));
  // Differs from the document's [0, -10], so a copy made from the prefab's text instead of the
  // live state would be noticed.
  app->SetAnchoredPosition({5, -25});

  GameObject* copy = Instantiate(original, canvasGo->transform());
  auto* pc = copy->GetComponent<Panel>();
  ASSERT_NE(pc, po);
  EXPECT_EQ(pc->count, 42);
  EXPECT_EQ(pc->obj_Force, outside);
  // A reference to something inside the tree is redirected to its counterpart in the copy. If self
  // still pointed at po, changes made through the copy would reach the original.
  EXPECT_EQ(pc->self, pc);
  EXPECT_EQ(pc->title, copy->transform()->Find("App/Title")->gameObject()->GetComponent<Text>());
  EXPECT_EQ(pc->Contents[0], copy->transform()->Find("App")->gameObject());
  EXPECT_FALSE(copy->transform()->Find("Res")->gameObject()->activeSelf());
  auto* appCopy = static_cast<RectTransform*>(copy->transform()->Find("App"));
  EXPECT_EQ(appCopy->anchoredPosition(), Vector2(5, -25));
  EXPECT_EQ(appCopy->rect(), app->rect());
  // The original holds index 0 under the canvas; the copy is added after it.
  EXPECT_EQ(copy->transform()->GetSiblingIndex(), 1);
  // Persistent calls follow the copy.
  PointerInput::Tap(pc->button->gameObject(), {0, 0});
  EXPECT_EQ(pc->lateCalls, 1);
  // The copied onClick must call the copy's panel. The original's count of 0 shows that the call
  // was moved over and not merely added.
  EXPECT_EQ(po->lateCalls, 0);
  // Calls added in code are not copied.
  int codeCalls = 0;
  // The lambda captures a local by reference. It hangs on the original's button, which is not
  // tapped after this point.
  po->button->onClick.AddListener([&] { ++codeCalls; });
  GameObject* second = Instantiate(original);
  PointerInput::Tap(second->GetComponent<Panel>()->button->gameObject(), {0, 0});
  EXPECT_EQ(codeCalls, 0);
}

TEST_F(PrefabTest, CopyRefusesUnregisteredComponents) {
  GameObject* go = GameObject::Create("Row");
  GameObject* child = GameObject::Create("Odd");
  child->transform()->SetParent(go->transform());
  // The unregistered component sits on a child, so the copy has to look through the whole tree and
  // not just at the root.
  child->AddComponent<Unlisted>();
  size_t before = LiveObjects();
  try {
    Instantiate(go);
    FAIL() << "expected a PrefabError";
  } catch (const PrefabError& e) {
    // The message starts with 'copy of' and the object's name, since no prefab is involved. It
    // also holds the C++ type name with its namespace, so renaming or moving Unlisted changes this
    // text.
    EXPECT_EQ(std::string(e.what()),
              "copy of 'Row': object 'Row/Odd': component type '(anonymous namespace)::Unlisted' is not registered for "
              "prefabs");
  }
  // The original pair stays and no part of a copy is added.
  EXPECT_EQ(LiveObjects(), before);
}

TEST_F(PrefabTest, LoadReadsAFileAndNamesIt) {
  std::string path = dataDir->str() + "/prompt.json";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"root": {"name": "FromFile", "components": [{"type": "CanvasGroup", "fields": {"alpha": 0.4}}]}})",
               f);
    // Closing flushes the buffered text to disk; loading before that could read an empty or
    // partial file.
    std::fclose(f);
  }
  // The Prefab is a temporary that is gone after this statement. The object it created lives on,
  // so an instance does not need its prefab kept alive.
  GameObject* go = Prefab::Load(path).Instantiate();
  EXPECT_EQ(go->name, "FromFile");
  EXPECT_FLOAT_EQ(go->GetComponent<CanvasGroup>()->alpha, 0.4f);
  try {
    Prefab::Load(path + ".missing");
    FAIL();
  } catch (const PrefabError& e) {
    // The part in brackets is the system's own text for a missing file; the name is the path
    // exactly as passed to Load.
    EXPECT_EQ(std::string(e.what()), "prefab '" + path + ".missing': cannot read the file (No such file or directory)");
  }
  try {
    // On some systems a folder can be opened like a file and fails only on reading, so it gets a
    // message of its own.
    Prefab::Load(dataDir->str());
    FAIL();
  } catch (const PrefabError& e) {
    EXPECT_EQ(std::string(e.what()),
              "prefab '" + dataDir->str() + "': cannot read the file (it is a folder, not a file)");
  }
}

TEST_F(PrefabTest, WidgetFieldsRoundTripThroughACopy) {
  // The flags are set to false and the numbers are picked to be recognisable. The slider's 12 lies
  // between 6 and 24, so keeping the value inside its range does not alter it.
  Prefab prefab = Prefab::Parse(R"({"root": {"name": "W", "rectTransform": {}, "components": [
      {"type": "Toggle", "fields": {"isOn": false, "interactable": false}},
      {"type": "Slider", "fields": {"minValue": 6, "maxValue": 24, "value": 12}},
      {"type": "VerticalLayoutGroup", "fields": {"spacing": 1.5, "padding": [1, 2, 3, 4]}},
      {"type": "Image", "fields": {"sprite": "icon_error", "color": [0.2, 0.4, 0.6, 1]}}]}})",
                                "w");
  GameObject* go = prefab.Instantiate();
  GameObject* copy = Instantiate(go);
  // The first pass checks document to component, the second component to copy. A field that loads
  // but is not written out again would fail only in the second.
  for (GameObject* g : {go, copy}) {
    EXPECT_FALSE(g->GetComponent<Toggle>()->isOn());
    EXPECT_FALSE(g->GetComponent<Toggle>()->interactable);
    EXPECT_FLOAT_EQ(g->GetComponent<Slider>()->minValue(), 6);
    EXPECT_FLOAT_EQ(g->GetComponent<Slider>()->maxValue(), 24);
    EXPECT_FLOAT_EQ(g->GetComponent<Slider>()->value(), 12);
    EXPECT_FLOAT_EQ(g->GetComponent<VerticalLayoutGroup>()->spacing, 1.5f);
    // Padding is a list of four whose last entry is the bottom, hence 4.
    EXPECT_EQ(g->GetComponent<VerticalLayoutGroup>()->padding.bottom, 4);
    EXPECT_EQ(g->GetComponent<Image>()->sprite, "icon_error");
    EXPECT_FLOAT_EQ(g->GetComponent<Image>()->color.g, 0.4f);
  }
}

}  // namespace
