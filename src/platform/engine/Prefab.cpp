// Prefab: checking a document, building its tree in the scene, and capturing a live tree.
#include "platform/engine/Prefab.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/JsonReader.h"
#include "platform/engine/RectTransform.h"
#include "platform/engine/Transform.h"

namespace engine {

using json = nlohmann::json;

namespace {

// CheckObject refuses a key missing from these sets, so a new key must be added here as well as in
// Builder.
const std::set<std::string> kObjectKeys = {"name",          "id",         "active",  "transform",
                                           "rectTransform", "components", "children"};
const std::set<std::string> kTransformKeys = {"localPosition", "localScale"};
const std::set<std::string> kRectKeys = {"localPosition", "localScale",       "anchorMin", "anchorMax", "pivot",
                                         "sizeDelta",     "anchoredPosition", "offsetMin", "offsetMax"};
const std::set<std::string> kComponentKeys = {"type", "id", "enabled", "fields"};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Checks the structure of one object node (and its subtree) before anything is built.
void CheckObject(const json& node, const std::string& path, std::set<std::string>& ids, PrefabContext& ctx) {
  // Keeps the label and swaps the path: "prefab 'p': object 'A'" becomes "prefab 'p': object
  // 'A/B'". On the first call nothing is found, and substr with npos keeps the whole text.
  ctx.where = ctx.where.substr(0, ctx.where.find(": object ")) + ": object " + Quote(path);
  if (!node.is_object()) ctx.Fail("an object must be a JSON object");
  for (auto& [key, value] : node.items()) {
    (void)value;
    if (!kObjectKeys.count(key)) ctx.Fail("unknown key " + Quote(key));
  }
  if (node.contains("name") && !node["name"].is_string()) ctx.Fail("'name' must be a string");
  if (node.contains("active") && !node["active"].is_boolean()) ctx.Fail("'active' must be true or false");
  // Objects and components share one id set, so a component may not reuse an object's id either.
  auto checkId = [&](const json& n) {
    if (!n.contains("id")) return;
    if (!n["id"].is_string() || n["id"].get<std::string>().empty()) ctx.Fail("'id' must be a non-empty string");
    // insert reports false in second when the id was already there.
    if (!ids.insert(n["id"].get<std::string>()).second)
      ctx.Fail("id " + Quote(n["id"].get<std::string>()) + " is used twice");
  };
  checkId(node);
  if (node.contains("transform") && node.contains("rectTransform"))
    ctx.Fail("give either 'transform' or 'rectTransform', not both");
  for (const char* key : {"transform", "rectTransform"}) {
    if (!node.contains(key)) continue;
    const json& t = node[key];
    if (!t.is_object()) ctx.Fail(std::string("'") + key + "' must be a JSON object");
    const auto& allowed = std::string(key) == "transform" ? kTransformKeys : kRectKeys;
    for (auto& [k, v] : t.items()) {
      (void)v;
      if (!allowed.count(k)) ctx.Fail("unknown key " + Quote(k) + " in '" + key + "'");
    }
  }
  if (node.contains("components")) {
    const json& comps = node["components"];
    if (!comps.is_array()) ctx.Fail("'components' must be an array");
    auto& registry = ComponentRegistry::Instance();
    for (const json& c : comps) {
      if (!c.is_object() || !c.contains("type") || !c["type"].is_string())
        ctx.Fail(R"(a component must be an object with a "type" string)");
      const std::string type = c["type"].get<std::string>();
      // The type must be known here, because its entry is what the field names below are checked
      // against.
      const ComponentType* info = registry.Find(type);
      if (!info) ctx.Fail("unknown component type " + Quote(type));
      for (auto& [k, v] : c.items()) {
        (void)v;
        if (!kComponentKeys.count(k)) ctx.Fail("unknown key " + Quote(k) + " in component " + Quote(type));
      }
      checkId(c);
      if (c.contains("enabled") && !c["enabled"].is_boolean()) ctx.Fail("'enabled' must be true or false");
      if (c.contains("fields")) {
        if (!c["fields"].is_object()) ctx.Fail("'fields' of component " + Quote(type) + " must be a JSON object");
        for (auto& [k, v] : c["fields"].items()) {
          (void)v;
          // Only the field's name is checked at this stage. Its value is first read in BindFields,
          // so a value of the wrong kind passes Parse and fails in Instantiate.
          if (!registry.FindField(*info, k)) ctx.Fail("component " + Quote(type) + " has no field " + Quote(k));
        }
      }
    }
  }
  // Children come last because the recursion leaves ctx.where at the child's path; a check of this
  // node placed after the loop would name the wrong object.
  if (node.contains("children")) {
    const json& kids = node["children"];
    if (!kids.is_array()) ctx.Fail("'children' must be an array");
    for (const json& k : kids) {
      // A child that is not an object still gets a path here, so that its own CheckObject call can
      // report it.
      std::string childName =
          k.is_object() && k.contains("name") && k["name"].is_string() ? k["name"].get<std::string>() : "GameObject";
      CheckObject(k, path + "/" + childName, ids, ctx);
    }
  }
}

// The object's name for paths in messages; a name of the wrong kind is reported by CheckObject.
std::string NodeName(const json& node) {
  auto it = node.find("name");
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string("GameObject");
}

// One component's field values, kept until the whole tree exists. The fields pointer leads into
// the prefab's document, so an entry must not outlive that document.
struct PendingFields {
  Component* component;
  const ComponentType* type;
  const json* fields;
  std::string where;
};

// Builds in two passes: Build creates objects and components and records their ids in the context,
// then BindFields reads the values. A field can therefore refer to something that stands later in
// the document. The context is held by reference and must outlive the builder.
class Builder {
 public:
  Builder(PrefabContext& ctx, const std::string& label) : ctx_(ctx), label_(label) {}

  // Set as soon as the first object exists, not when Build returns, so Instantiate can destroy a
  // half-built tree.
  GameObject* root = nullptr;
  std::vector<PendingFields> pending;

  GameObject* Build(const json& node, Transform* parent, bool worldPositionStays, const std::string& path) {
    const std::string name = NodeName(node);
    // The kind of transform is fixed at creation by the presence of the key; an empty
    // "rectTransform" object is enough to get a RectTransform.
    GameObject* go =
        node.contains("rectTransform") ? GameObject::CreateWith<RectTransform>(name) : GameObject::Create(name);
    if (!root) root = go;
    const std::string where = label_ + ": object " + Quote(path);
    // Attached before ApplyTransform, because a RectTransform computes its size and anchor point
    // from its parent's rectangle.
    if (parent) go->transform()->SetParent(parent, worldPositionStays);
    if (!node.value("active", true)) go->SetActive(false);
    if (node.contains("id")) ctx_.objects[node["id"].get<std::string>()] = go;
    ApplyTransform(node, go, where);

    if (node.contains("components")) {
      auto& registry = ComponentRegistry::Instance();
      for (const json& c : node["components"]) {
        const std::string type = c["type"].get<std::string>();
        // Looked up again because a Prefab keeps only its name, document and reference flag, not
        // the registry entries found while parsing.
        const ComponentType* info = registry.Find(type);
        ctx_.where = where;
        if (!info) ctx_.Fail("unknown component type " + Quote(type));
        Component* comp = info->add(*go);
        if (!c.value("enabled", true)) comp->SetEnabled(false);
        if (c.contains("id")) ctx_.components[c["id"].get<std::string>()] = comp;
        if (c.contains("fields")) pending.push_back({comp, info, &c["fields"], where + ", component " + Quote(type)});
      }
    }
    // Depth first, after this object's own transform and components, so a child finds its parent's
    // rectangle already set. worldPositionStays concerns the root alone; children pass false.
    if (node.contains("children"))
      for (const json& k : node["children"]) Build(k, go->transform(), false, path + "/" + NodeName(k));
    return go;
  }

  // Must run after Build has returned for the root, when the context holds the ids of the whole
  // tree.
  void BindFields() {
    auto& registry = ComponentRegistry::Instance();
    for (auto& p : pending) {
      for (auto& [key, value] : p.fields->items()) {
        // Set for each field, so an error raised inside read names the object, component and
        // field.
        ctx_.where = p.where + ", field " + Quote(key);
        const FieldInfo* field = registry.FindField(*p.type, key);
        if (!field) ctx_.Fail("no such field");
        field->read(*p.component, value, ctx_);
      }
    }
  }

 private:
  void ApplyTransform(const json& node, GameObject* go, const std::string& where) {
    const char* key = node.contains("rectTransform") ? "rectTransform" : "transform";
    if (!node.contains(key)) return;
    const json& t = node[key];
    Transform* tr = go->transform();
    // Returns true when the key is present and its value was read. Otherwise the output keeps its
    // value, so a missing key leaves the transform's default alone.
    auto read = [&](const char* k, auto& out) {
      if (!t.contains(k)) return false;
      ctx_.where = where + ", " + key + "." + k;
      prefab_io::Read(t[k], out, ctx_);
      return true;
    };
    Vector3 v3;
    // For a RectTransform this is only a start: later anchor or pivot changes shift x and y with
    // the anchor point, and anchoredPosition replaces them. The z value comes from here alone.
    if (read("localPosition", v3)) tr->localPosition = v3;
    if (read("localScale", v3)) tr->localScale = v3;
    auto* rt = dynamic_cast<RectTransform*>(tr);
    if (!rt) return;
    Vector2 v;
    // Starting from the current anchors lets a document give just one of the two.
    Vector2 amin = rt->anchorMin(), amax = rt->anchorMax();
    bool anchors = read("anchorMin", amin);
    // The read stands first in the expression because || stops early: with the operands swapped,
    // anchorMax would be ignored whenever anchorMin was given.
    anchors = read("anchorMax", amax) || anchors;
    if (anchors) rt->SetAnchors(amin, amax);
    if (read("pivot", v)) rt->SetPivot(v);
    if (read("sizeDelta", v)) rt->SetSizeDelta(v);
    if (read("anchoredPosition", v)) rt->SetAnchoredPosition(v);
    // The offsets are applied last since they are measured from the pivot, size and anchored
    // position set above, and they rewrite the last two. When a document gives both forms, the
    // offsets win.
    if (read("offsetMin", v)) rt->SetOffsetMin(v);
    if (read("offsetMax", v)) rt->SetOffsetMax(v);
  }

  PrefabContext& ctx_;
  std::string label_;
};

// ---------------------------------------------------------------------------------------------
// Capture of a live tree

void Collect(const GameObject* go, std::vector<const GameObject*>& out) {
  // Skips a dying object with its whole subtree. CaptureObject must skip the same objects, because
  // it looks up an id for each one it writes.
  if (go->IsDestroyPending()) return;
  out.push_back(go);
  for (Transform* c : go->transform()->children()) Collect(c->gameObject(), out);
}

// Needs ctx.ids filled for the whole tree beforehand; at() throws for an object or component
// without an id.
json CaptureObject(const GameObject* go, const std::string& path, PrefabContext& ctx, const std::string& label) {
  json node;
  node["name"] = go->name;
  node["id"] = ctx.ids.at(go);
  // Defaults are left out: Build takes a missing "active" or "enabled" as true.
  if (!go->activeSelf()) node["active"] = false;
  const Transform* t = go->transform();
  json tj;
  tj["localPosition"] = prefab_io::Write(t->localPosition, ctx);
  tj["localScale"] = prefab_io::Write(t->localScale, ctx);
  // Offsets are not written, as they follow from the pivot, size delta and anchored position.
  if (auto* rt = dynamic_cast<const RectTransform*>(t)) {
    tj["anchorMin"] = prefab_io::Write(rt->anchorMin(), ctx);
    tj["anchorMax"] = prefab_io::Write(rt->anchorMax(), ctx);
    tj["pivot"] = prefab_io::Write(rt->pivot(), ctx);
    tj["sizeDelta"] = prefab_io::Write(rt->sizeDelta(), ctx);
    tj["anchoredPosition"] = prefab_io::Write(rt->anchoredPosition(), ctx);
    node["rectTransform"] = tj;
  } else {
    node["transform"] = tj;
  }
  auto& registry = ComponentRegistry::Instance();
  json comps = json::array();
  for (auto& c : go->components()) {
    // The transform is also in the component list but has its own key in the node, so writing it
    // here would record it twice.
    if (c.get() == t || c->IsDestroyPending()) continue;
    const Component& ref = *c;
    // typeid on a reference gives the component's most derived class, so the lookup is by its real
    // type and not by Component.
    const ComponentType* type = registry.Find(std::type_index(typeid(ref)));
    ctx.where = label + ": object " + Quote(path);
    if (!type)
      ctx.Fail("component type " + Quote(prefab_io::TypeLabel(typeid(ref))) + " is not registered for prefabs");
    json cj;
    cj["type"] = type->name;
    cj["id"] = ctx.ids.at(c.get());
    if (!c->enabled()) cj["enabled"] = false;
    json fields = json::object();
    for (const FieldInfo* f : registry.FieldsOf(*type)) {
      // Set again for each field, so that a failure in write names the field being captured.
      ctx.where = label + ": object " + Quote(path) + ", component " + Quote(type->name) + ", field " + Quote(f->name);
      fields[f->name] = f->write(*c, ctx);
    }
    if (!fields.empty()) cj["fields"] = fields;
    comps.push_back(cj);
  }
  if (!comps.empty()) node["components"] = comps;
  json kids = json::array();
  for (Transform* k : t->children())
    if (!k->gameObject()->IsDestroyPending())
      kids.push_back(CaptureObject(k->gameObject(), path + "/" + k->gameObject()->name, ctx, label));
  if (!kids.empty()) node["children"] = kids;
  return node;
}

}  // namespace

Prefab Prefab::Parse(std::string_view text, std::string name) {
  const std::string label = "prefab " + Quote(name);
  json doc;
  try {
    // A reader error is rethrown as PrefabError, so callers have one type to catch.
    doc = ParseJson(text, label);
  } catch (const JsonReadError& e) {
    throw PrefabError(e.what());
  }
  PrefabContext ctx;
  ctx.where = label;
  if (!doc.is_object()) ctx.Fail("the document must be a JSON object");
  for (auto& [key, value] : doc.items()) {
    (void)value;
    if (key != "version" && key != "root") ctx.Fail("unknown key " + Quote(key));
  }
  // The version may be left out; when present it must equal the number 1, so the string "1" is
  // refused.
  if (doc.contains("version") && doc["version"] != 1) ctx.Fail("unsupported version " + doc["version"].dump());
  if (!doc.contains("root")) ctx.Fail("missing 'root'");
  std::set<std::string> ids;
  // For a root that is not an object, an empty one stands in just to give the path a name;
  // CheckObject then reports the real root.
  CheckObject(doc["root"], NodeName(doc["root"].is_object() ? doc["root"] : json::object()), ids, ctx);
  Prefab p;
  p.name_ = std::move(name);
  // The document is const and shared, so copies of a Prefab use the same one and Instantiate can
  // run on it repeatedly.
  p.doc_ = std::make_shared<const json>(std::move(doc));
  return p;
}

Prefab Prefab::Load(const std::string& path) {
  std::string text;
  try {
    text = ReadRegularFile(path);
  } catch (const FileReadError& e) {
    throw PrefabError("prefab " + Quote(path) + ": cannot read the file (" + e.reason() + ")");
  }
  return Parse(text, path);
}

Prefab Prefab::FromObject(const GameObject* root) {
  if (!root || !root->liveness()->object) throw PrefabError("prefab from an object: the object is missing");
  const std::string label = "copy of " + Quote(root->name);
  std::vector<const GameObject*> all;
  Collect(root, all);
  PrefabContext ctx;
  // Every id is handed out before anything is captured, so a field can refer to an object or
  // component later in the tree. A root and one child with one component each get o0, c0, o1 and
  // c1; the two prefixes keep object and component ids apart.
  int nextObject = 0, nextComponent = 0;
  for (const GameObject* go : all) {
    ctx.ids[go] = fmt::format("o{}", nextObject++);
    for (auto& c : go->components())
      if (c.get() != go->transform() && !c->IsDestroyPending()) ctx.ids[c.get()] = fmt::format("c{}", nextComponent++);
  }
  json doc;
  doc["version"] = 1;
  doc["root"] = CaptureObject(root, root->name, ctx, label);
  Prefab p;
  p.name_ = label;
  p.doc_ = std::make_shared<const json>(std::move(doc));
  // Only captured prefabs allow references to live objects outside the tree; for a parsed one the
  // flag stays false.
  p.allowInstanceRefs_ = true;
  return p;
}

GameObject* Prefab::Instantiate(Transform* parent, bool worldPositionStays) const {
  // A default-constructed Prefab has no document.
  if (!doc_) throw PrefabError("prefab: empty (not parsed)");
  Engine& engine = Engine::Current();
  PrefabContext ctx;
  ctx.allowInstanceRefs = allowInstanceRefs_;
  const std::string label = "prefab " + Quote(name_);
  ctx.where = label;
  Builder builder(ctx, label);
  // Awake and OnEnable of the new components wait until every field is set.
  AwakeScope scope;
  // The awake scope sits outside the try block, so on failure the tree is destroyed while its
  // Awake calls are still held back.
  try {
    const json& root = (*doc_)["root"];
    builder.Build(root, parent, worldPositionStays, NodeName(root));
    builder.BindFields();
  } catch (...) {
    // root is null when the failure came before the first object was created. Destroying it takes
    // the rest along, since each later object is attached below it.
    if (builder.root) engine.DestroyImmediate(builder.root);
    throw;
  }
  return builder.root;
}

// The original is captured and then rebuilt from that document, so a component of an unregistered
// type makes the copy fail before anything is created.
GameObject* Instantiate(const GameObject* original, Transform* parent, bool worldPositionStays) {
  return Prefab::FromObject(original).Instantiate(parent, worldPositionStays);
}

}  // namespace engine
