// ComponentRegistry: the component types a prefab can name, with the fields and methods a
// prefab can set and bind. Each component type registers itself with a static registrar:
//
//   // in UI_EM_Update.cpp
//   static const engine::ComponentRegistrar<UI_EM_Update> kRegister("UI_EM_Update", [](auto& f) {
//     f.Field("Contents", &UI_EM_Update::Contents);
//     f.Field("obj_Force", &UI_EM_Update::obj_Force);
//     f.Method("OnLateGame", &UI_EM_Update::OnLateGame);   // a target for button events
//   });
//
// A derived type lists its base with f.Inherit<Base>() to take over the base's fields and
// methods (the base registers itself too). Field types that prefabs can carry: bool, integers,
// float, double, std::string, enums (as integers), Vector2, Vector3, Color, GameObject* and
// component pointers or Ref<>s (references to objects of the same tree), std::vector of any of
// these, and Event<...> (persistent calls of registered methods). See docs/prefab-format.md.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Math.h"

namespace engine {

// A prefab that cannot be read or instantiated; the message names the prefab, the object path,
// the component and the field.
class PrefabError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The references of one tree while it is read (ids to objects) or written (objects to ids).
class PrefabContext {
 public:
  // Where in the prefab the current value sits ("prefab 'x': object 'Root/Panel', ...").
  std::string where;
  [[noreturn]] void Fail(const std::string& message) const;

  // Reading.
  std::map<std::string, GameObject*> objects;
  std::map<std::string, Component*> components;
  // References by instance id ({"instance": n}) to objects outside the tree; only prefabs
  // captured from live objects carry them.
  bool allowInstanceRefs = false;
  // Resolves a reference value to an object or a component (both null for JSON null).
  void Resolve(const nlohmann::json& ref, GameObject*& object, Component*& component) const;

  // Writing.
  std::map<const Object*, std::string> ids;
  nlohmann::json RefTo(const Object* target) const;
};

// ---------------------------------------------------------------------------------------------
// Value reading and writing, by field type.

namespace prefab_io {

using json = nlohmann::json;

inline void Read(const json& j, bool& v, PrefabContext& ctx) {
  if (!j.is_boolean()) ctx.Fail("expected true or false");
  v = j.get<bool>();
}

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void Read(const json& j, T& v, PrefabContext& ctx) {
  if (!j.is_number_integer()) ctx.Fail("expected a whole number");
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) ctx.Fail("number out of range");
    v = static_cast<T>(u);
    return;
  }
  auto s = j.get<int64_t>();
  if constexpr (std::is_signed_v<T>) {
    if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        s > static_cast<int64_t>(std::numeric_limits<T>::max()))
      ctx.Fail("number out of range");
  } else {
    if (s < 0 || static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      ctx.Fail("number out of range");
  }
  v = static_cast<T>(s);
}

template <typename T>
  requires std::is_floating_point_v<T>
void Read(const json& j, T& v, PrefabContext& ctx) {
  if (!j.is_number()) ctx.Fail("expected a number");
  v = j.get<T>();
}

template <typename T>
  requires std::is_enum_v<T>
void Read(const json& j, T& v, PrefabContext& ctx) {
  std::underlying_type_t<T> u{};
  Read(j, u, ctx);
  v = static_cast<T>(u);
}

inline void Read(const json& j, std::string& v, PrefabContext& ctx) {
  if (!j.is_string()) ctx.Fail("expected a string");
  v = j.get<std::string>();
}

void Read(const json& j, Vector2& v, PrefabContext& ctx);
void Read(const json& j, Vector3& v, PrefabContext& ctx);
void Read(const json& j, Color& v, PrefabContext& ctx);

inline void Read(const json& j, GameObject*& v, PrefabContext& ctx) {
  GameObject* o = nullptr;
  Component* c = nullptr;
  ctx.Resolve(j, o, c);
  v = c ? c->gameObject() : o;
}

std::string TypeLabel(const std::type_info& t);

template <typename T>
  requires std::is_base_of_v<Component, T>
void Read(const json& j, T*& v, PrefabContext& ctx) {
  GameObject* o = nullptr;
  Component* c = nullptr;
  ctx.Resolve(j, o, c);
  if (c) {
    v = dynamic_cast<T*>(c);
    const Component& found = *c;
    if (!v) ctx.Fail("the referenced component is a " + TypeLabel(typeid(found)) + ", not a " + TypeLabel(typeid(T)));
  } else if (o) {
    v = o->GetComponent<T>();
    if (!v) ctx.Fail("object '" + o->name + "' has no " + TypeLabel(typeid(T)));
  } else {
    v = nullptr;
  }
}

template <typename T>
void Read(const json& j, Ref<T>& v, PrefabContext& ctx) {
  T* p = nullptr;
  Read(j, p, ctx);
  v = Ref<T>(p);
}

template <typename T>
void Read(const json& j, std::vector<T>& v, PrefabContext& ctx) {
  if (!j.is_array()) ctx.Fail("expected an array");
  std::vector<T> out(j.size());
  std::string base = ctx.where;
  for (size_t i = 0; i < j.size(); ++i) {
    ctx.where = base + "[" + std::to_string(i) + "]";
    Read(j[i], out[i], ctx);
  }
  ctx.where = base;
  v = std::move(out);
}

// Persistent calls: [{"target": <reference>, "method": "Name"}, ...].
struct MethodInfo;
const MethodInfo& FindMethodFor(const json& call, PrefabContext& ctx, Component*& target);
const std::any& InvokerOf(const MethodInfo& m);
const std::string& NameOf(const MethodInfo& m);

template <typename... Args>
void Read(const json& j, Event<Args...>& e, PrefabContext& ctx) {
  if (!j.is_array()) ctx.Fail("expected an array of calls");
  std::string base = ctx.where;
  for (size_t i = 0; i < j.size(); ++i) {
    ctx.where = base + "[" + std::to_string(i) + "]";
    Component* target = nullptr;
    const MethodInfo& m = FindMethodFor(j[i], ctx, target);
    Ref<Component> ref(target);
    using Full = std::function<void(Component&, std::decay_t<Args>...)>;
    using Bare = std::function<void(Component&)>;
    typename Event<Args...>::Handler fn;
    if (auto* full = std::any_cast<Full>(&InvokerOf(m))) {
      fn = [ref, f = *full](Args... a) {
        if (Component* c = ref.get()) f(*c, a...);
      };
    } else if (auto* bare = std::any_cast<Bare>(&InvokerOf(m))) {
      fn = [ref, f = *bare](Args...) {
        if (Component* c = ref.get()) f(*c);
      };
    } else {
      ctx.Fail("method '" + NameOf(m) + "' does not take the arguments of this event");
    }
    e.AddPersistentListener(std::move(fn), PersistentCall{ref, NameOf(m)});
  }
  ctx.where = base;
}

inline json Write(bool v, PrefabContext&) { return v; }
template <typename T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
json Write(T v, PrefabContext&) { return v; }
template <typename T>
  requires std::is_enum_v<T> json Write(T v, PrefabContext&) { return static_cast<std::underlying_type_t<T>>(v); }
inline json Write(const std::string& v, PrefabContext&) { return v; }
inline json Write(Vector2 v, PrefabContext&) { return json::array({v.x, v.y}); }
inline json Write(Vector3 v, PrefabContext&) { return json::array({v.x, v.y, v.z}); }
inline json Write(Color v, PrefabContext&) { return json::array({v.r, v.g, v.b, v.a}); }
inline json Write(const GameObject* v, PrefabContext& ctx) { return ctx.RefTo(v); }
template <typename T>
  requires std::is_base_of_v<Component, T> json Write(const T* v, PrefabContext& ctx) { return ctx.RefTo(v); }
template <typename T>
json Write(const Ref<T>& v, PrefabContext& ctx) {
  return Write(static_cast<const T*>(v.get()), ctx);
}
template <typename T>
json Write(const std::vector<T>& v, PrefabContext& ctx) {
  json out = json::array();
  for (const auto& x : v) out.push_back(Write(x, ctx));
  return out;
}
template <typename... Args>
json Write(const Event<Args...>& e, PrefabContext& ctx) {
  json out = json::array();
  for (const PersistentCall& call : e.persistentCalls()) {
    if (!call.target) continue;
    out.push_back({{"target", ctx.RefTo(call.target.get())}, {"method", call.method}});
  }
  return out;
}

}  // namespace prefab_io

// ---------------------------------------------------------------------------------------------
// The registry.

struct FieldInfo {
  std::string name;
  std::function<void(Component&, const nlohmann::json&, PrefabContext&)> read;
  std::function<nlohmann::json(const Component&, PrefabContext&)> write;
};

namespace prefab_io {
struct MethodInfo {
  std::string name;
  // std::function<void(Component&)> or std::function<void(Component&, A...)> (decayed A).
  std::any invoker;
};
}  // namespace prefab_io
using prefab_io::MethodInfo;

struct ComponentType {
  std::string name;
  std::type_index type = typeid(void);
  std::function<Component*(GameObject&)> add;
  std::vector<FieldInfo> fields;
  std::vector<MethodInfo> methods;
  std::vector<std::type_index> bases;
};

class ComponentRegistry {
 public:
  static ComponentRegistry& Instance();

  // Adds a type; a second type under a taken name is a programming error (aborts with a message).
  void Register(ComponentType type);
  const ComponentType* Find(const std::string& name) const;
  const ComponentType* Find(std::type_index type) const;
  // Fields and methods of a type and its listed bases (bases first, then the type's own).
  std::vector<const FieldInfo*> FieldsOf(const ComponentType& type) const;
  const FieldInfo* FindField(const ComponentType& type, const std::string& name) const;
  const MethodInfo* FindMethod(const ComponentType& type, const std::string& name) const;
  std::vector<std::string> Names() const;

 private:
  std::vector<std::unique_ptr<ComponentType>> types_;
  std::map<std::string, ComponentType*> byName_;
  std::map<std::type_index, ComponentType*> byType_;
};

// Describes the fields and methods of T to the registry.
template <typename T>
class ComponentFields {
 public:
  explicit ComponentFields(ComponentType& type) : type_(type) {}

  // A data member (of T or of a base of T).
  template <typename M, typename C>
  ComponentFields& Field(std::string name, M C::*member) {
    static_assert(std::is_base_of_v<C, T>);
    type_.fields.push_back(FieldInfo{std::move(name),
                                     [member](Component& c, const nlohmann::json& j, PrefabContext& ctx) {
                                       prefab_io::Read(j, static_cast<T&>(c).*member, ctx);
                                     },
                                     [member](const Component& c, PrefabContext& ctx) {
                                       return prefab_io::Write(static_cast<const T&>(c).*member, ctx);
                                     }});
    return *this;
  }

  // A value reached through a getter and a setter (a toggle's isOn, a slider's value).
  template <typename V>
  ComponentFields& Property(std::string name, std::function<V(const T&)> get, std::function<void(T&, V)> set) {
    type_.fields.push_back(FieldInfo{std::move(name),
                                     [set](Component& c, const nlohmann::json& j, PrefabContext& ctx) {
                                       V v{};
                                       prefab_io::Read(j, v, ctx);
                                       set(static_cast<T&>(c), std::move(v));
                                     },
                                     [get](const Component& c, PrefabContext& ctx) {
                                       return prefab_io::Write(get(static_cast<const T&>(c)), ctx);
                                     }});
    return *this;
  }

  // A method that prefab events can call by name.
  template <typename C, typename... A>
  ComponentFields& Method(std::string name, void (C::*method)(A...)) {
    static_assert(std::is_base_of_v<C, T>);
    std::function<void(Component&, std::decay_t<A>...)> fn = [method](Component& c, std::decay_t<A>... a) {
      (static_cast<T&>(c).*method)(a...);
    };
    type_.methods.push_back(MethodInfo{std::move(name), std::any(std::move(fn))});
    return *this;
  }

  // Takes over the fields and methods registered for Base.
  template <typename Base>
  ComponentFields& Inherit() {
    static_assert(std::is_base_of_v<Base, T>);
    type_.bases.emplace_back(typeid(Base));
    return *this;
  }

 private:
  ComponentType& type_;
};

// Registers T under a name when the program (or library) is loaded.
template <typename T>
class ComponentRegistrar {
 public:
  ComponentRegistrar(std::string name, const std::function<void(ComponentFields<T>&)>& describe = {}) {
    static_assert(std::is_base_of_v<Component, T>);
    ComponentType type;
    type.name = std::move(name);
    type.type = typeid(T);
    type.add = [](GameObject& go) -> Component* { return go.AddComponent<T>(); };
    ComponentFields<T> fields(type);
    if (describe) describe(fields);
    ComponentRegistry::Instance().Register(std::move(type));
  }
};

}  // namespace engine
