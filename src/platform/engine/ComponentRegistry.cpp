// ComponentRegistry: type lookup, reference resolution and the value readers shared by prefabs.
#include "platform/engine/ComponentRegistry.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace engine {

// ---------------------------------------------------------------------------------------------
// PrefabContext

void PrefabContext::Fail(const std::string& message) const { throw PrefabError(where + ": " + message); }

// Links JSON to live objects in both directions: references become pointers and back, values
// become fields, and the registry finds types, fields and methods by name. Resolve sets at most
// one of its two outputs and leaves both null for JSON null. Malformed references and unknown ids
// throw through Fail, which puts the context's `where` before the message, so callers keep that
// path current while they descend.
void PrefabContext::Resolve(const nlohmann::json& ref, GameObject*& object, Component*& component) const {
  object = nullptr;
  component = nullptr;
  if (ref.is_null()) return;
  if (!ref.is_object() || ref.size() != 1) Fail(R"(expected a reference {"ref": "<id>"} or null)");
  if (auto it = ref.find("ref"); it != ref.end()) {
    if (!it->is_string()) Fail("a reference id must be a string");
    const std::string id = it->get<std::string>();
    // Objects are searched first, so an id present in both maps means the object.
    if (auto o = objects.find(id); o != objects.end()) {
      object = o->second;
      return;
    }
    if (auto c = components.find(id); c != components.end()) {
      component = c->second;
      return;
    }
    Fail("no object or component with id '" + id + "' in this prefab");
  }
  if (auto it = ref.find("instance"); it != ref.end()) {
    if (!allowInstanceRefs) Fail("references by instance id are only valid in a copy of a live object");
    if (!it->is_number_integer()) Fail("an instance id must be a whole number");
    const int64_t id = it->get<int64_t>();
    for (GameObject* go : Engine::Current().AllObjects()) {
      // Skips the object's components too, so nothing about to be destroyed is handed out.
      if (go->IsDestroyPending()) continue;
      if (go->GetInstanceID() == id) {
        object = go;
        return;
      }
      for (auto& c : go->components())
        if (c->GetInstanceID() == id && !c->IsDestroyPending()) {
          component = c.get();
          return;
        }
    }
    return;  // gone: the copy reads none, as the original does
  }
  Fail(R"(expected a reference {"ref": "<id>"} or null)");
}

nlohmann::json PrefabContext::RefTo(const Object* target) const {
  // A target whose liveness record no longer holds an object is written as null, like no target at
  // all.
  if (!target || !target->liveness()->object) return nullptr;
  if (auto it = ids.find(target); it != ids.end()) return {{"ref", it->second}};
  // A transform has no id of its own: a reference to it names its object, whose transform a
  // reader of a transform type takes (so a copied scroll view's content is the copy's).
  if (auto* t = dynamic_cast<const Transform*>(target))
    if (auto it = ids.find(t->gameObject()); it != ids.end()) return {{"ref", it->second}};
  // The target lies outside the tree being written. Resolve takes this form back only when
  // allowInstanceRefs is set.
  return {{"instance", target->GetInstanceID()}};
}

// ---------------------------------------------------------------------------------------------
// Values

namespace prefab_io {

namespace {
// Writes only as many floats as the array holds, so the caller's initial values serve as defaults:
// [1, 2] read as a Vector3 keeps z at 0. `out` must have room for max values.
void ReadFloats(const json& j, float* out, size_t min, size_t max, PrefabContext& ctx, const char* what) {
  if (!j.is_array() || j.size() < min || j.size() > max) ctx.Fail(std::string("expected ") + what);
  for (size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_number()) ctx.Fail(std::string("expected ") + what);
    out[i] = j[i].get<float>();
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void Read(const json& j, Vector2& v, PrefabContext& ctx) {
  float f[2] = {0, 0};
  ReadFloats(j, f, 2, 2, ctx, "[x, y]");
  v = {f[0], f[1]};
}

void Read(const json& j, Vector3& v, PrefabContext& ctx) {
  float f[3] = {0, 0, 0};
  ReadFloats(j, f, 2, 3, ctx, "[x, y] or [x, y, z]");
  v = {f[0], f[1], f[2]};
}

void Read(const json& j, Color& v, PrefabContext& ctx) {
  if (j.is_string()) {
    // "#RRGGBB" or "#RRGGBBAA"
    const std::string s = j.get<std::string>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') ctx.Fail("expected a colour \"#RRGGBB\" or \"#RRGGBBAA\"");
    float ch[4] = {0, 0, 0, 1};
    // Runs three times for 7 characters and four times for 9, so the short form keeps the alpha of
    // 1 set above. "#FF8000" gives 1, 128 / 255 (about 0.502), 0 and 1.
    for (size_t i = 0; i * 2 + 1 < s.size(); ++i) {
      int hi = HexDigit(s[1 + i * 2]), lo = HexDigit(s[2 + i * 2]);
      if (hi < 0 || lo < 0) ctx.Fail("expected a colour \"#RRGGBB\" or \"#RRGGBBAA\"");
      ch[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    v = {ch[0], ch[1], ch[2], ch[3]};
    return;
  }
  float f[4] = {0, 0, 0, 1};
  ReadFloats(j, f, 3, 4, ctx, "a colour [r, g, b] or [r, g, b, a] (0 to 1)");
  v = {f[0], f[1], f[2], f[3]};
}

// Prefers the registered name, which is the one prefabs use, then the demangled C++ name, and
// falls back to the raw type name if demangling fails.
std::string TypeLabel(const std::type_info& t) {
  if (const ComponentType* type = ComponentRegistry::Instance().Find(std::type_index(t))) return type->name;
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : t.name();
  // __cxa_demangle allocates its result with malloc, so it is released with free, after the copy
  // into `out`; free accepts null.
  std::free(d);
  return out;
}

const MethodInfo& FindMethodFor(const json& call, PrefabContext& ctx, Component*& target) {
  // The order of these tests matters: operator[] on a const JSON object requires the key to exist,
  // so contains must come first.
  if (!call.is_object() || !call.contains("target") || !call.contains("method") || !call["method"].is_string())
    ctx.Fail(R"(expected a call {"target": <reference>, "method": "<name>"})");
  for (auto& [key, value] : call.items()) {
    (void)value;
    if (key != "target" && key != "method") ctx.Fail("unknown key '" + key + "' in a call");
  }
  const std::string method = call["method"].get<std::string>();
  GameObject* o = nullptr;
  Component* c = nullptr;
  ctx.Resolve(call["target"], o, c);
  auto& registry = ComponentRegistry::Instance();
  auto lookup = [&](Component* comp) -> const MethodInfo* {
    // typeid applied to a reference to a polymorphic object gives its dynamic type, so the lookup
    // starts at the most derived class and not at Component.
    const Component& ref = *comp;
    const ComponentType* type = registry.Find(std::type_index(typeid(ref)));
    return type ? registry.FindMethod(*type, method) : nullptr;
  };
  if (c) {
    if (const MethodInfo* m = lookup(c)) {
      target = c;
      return *m;
    }
    const Component& ref = *c;
    // Fail never returns, which is why this branch and the end of the function need no return
    // value.
    ctx.Fail("component " + TypeLabel(typeid(ref)) + " has no registered method '" + method + "'");
  }
  if (o) {
    // With an object as target, the first component in its list that has the method wins.
    for (auto& comp : o->components())
      if (const MethodInfo* m = lookup(comp.get())) {
        target = comp.get();
        return *m;
      }
    ctx.Fail("no component of object '" + o->name + "' has a registered method '" + method + "'");
  }
  // Reached when the target is JSON null, for which Resolve gives neither an object nor a
  // component.
  ctx.Fail("a call needs a target");
}

// The header's Event reader is written where MethodInfo is only declared, so it reaches the
// members through these two functions.
const std::any& InvokerOf(const MethodInfo& m) { return m.invoker; }
const std::string& NameOf(const MethodInfo& m) { return m.name; }

}  // namespace prefab_io

// ---------------------------------------------------------------------------------------------
// ComponentRegistry

ComponentRegistry& ComponentRegistry::Instance() {
  // Built on first use, so static registrars in other source files can register during program
  // start in whatever order they run.
  static ComponentRegistry registry;
  return registry;
}

void ComponentRegistry::Register(ComponentType type) {
  if (type.name.empty() || byName_.count(type.name)) {
    std::fprintf(stderr, "engine: component type name '%s' is empty or registered twice\n", type.name.c_str());
    std::abort();
  }
  // The maps hold plain pointers into types_. Each type has its own heap allocation, so growth of
  // the vector moves the owners but not the types, and pointers returned by Find stay valid.
  auto owned = std::make_unique<ComponentType>(std::move(type));
  byName_[owned->name] = owned.get();
  byType_[owned->type] = owned.get();
  types_.push_back(std::move(owned));
}

const ComponentType* ComponentRegistry::Find(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

const ComponentType* ComponentRegistry::Find(std::type_index type) const {
  auto it = byType_.find(type);
  return it == byType_.end() ? nullptr : it->second;
}

std::vector<const FieldInfo*> ComponentRegistry::FieldsOf(const ComponentType& type) const {
  std::vector<const FieldInfo*> out;
  std::set<std::string> seen;
  // Own fields win over a base's field of the same name; bases come first in the list.
  std::vector<const ComponentType*> chain;
  // Visits bases before the type itself, so chain runs from the most basic type to the given one.
  // A listed base that is not registered is skipped.
  std::function<void(const ComponentType&)> walk = [&](const ComponentType& t) {
    for (auto& b : t.bases)
      if (const ComponentType* base = Find(b)) walk(*base);
    chain.push_back(&t);
  };
  walk(type);
  // Walks from the derived end, so the first field seen under a name is the most derived one. If a
  // base has A and B and the type has B and C, `out` becomes B, C, A, with B taken from the type.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (auto& f : (*it)->fields)
      if (seen.insert(f.name).second) out.push_back(&f);
  // Restores base-first order. Fields are matched by address and not by name, so the base's hidden
  // B drops out and the example ends as A, then the type's B and C.
  std::vector<const FieldInfo*> ordered;
  for (const ComponentType* t : chain)
    for (auto& f : t->fields)
      for (const FieldInfo* o : out)
        if (o == &f) ordered.push_back(o);
  return ordered;
}

const FieldInfo* ComponentRegistry::FindField(const ComponentType& type, const std::string& name) const {
  // The type's own fields come first, then each base in listed order, searched to its full depth
  // before the next. Null means that neither the type nor a registered base has the name.
  for (auto& f : type.fields)
    if (f.name == name) return &f;
  for (auto& b : type.bases)
    if (const ComponentType* base = Find(b))
      if (const FieldInfo* f = FindField(*base, name)) return f;
  return nullptr;
}

const MethodInfo* ComponentRegistry::FindMethod(const ComponentType& type, const std::string& name) const {
  // Uses the same search order as FindField, so a method registered on a derived type hides a
  // base's method of the same name.
  for (auto& m : type.methods)
    if (m.name == name) return &m;
  for (auto& b : type.bases)
    if (const ComponentType* base = Find(b))
      if (const MethodInfo* m = FindMethod(*base, name)) return m;
  return nullptr;
}

std::vector<std::string> ComponentRegistry::Names() const {
  std::vector<std::string> out;
  // The map is ordered by key, so the names come out sorted and not in order of registration.
  for (auto& [name, type] : byName_) out.push_back(name);
  return out;
}

}  // namespace engine
