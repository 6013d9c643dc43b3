// Prefab: a JSON description of an object tree (objects, transforms, components and their
// fields) that is instantiated into the scene through the component registry; and the copy of a
// live object tree. The format is described in docs/prefab-format.md.
//
//   engine::Prefab prompt = engine::Prefab::Parse(text, "UI_EM_Update");   // throws PrefabError
//   engine::GameObject* a = prompt.Instantiate();    // two calls give two independent trees
//   engine::GameObject* row = engine::Instantiate(template, content);  // copy of a live tree
//
// Instantiation creates every object and component, sets every field (references resolve to
// the new tree's own objects), and only then runs Awake and OnEnable (in creation order), so
// components see their fields set. A prefab that fails leaves nothing behind in the scene.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/engine/ComponentRegistry.h"

namespace engine {

class GameObject;
class Transform;

class Prefab {
 public:
  // Reads and checks a prefab document: structure, known component types, unique ids.
  // `name` labels error messages. A document nested deeper than kMaxJsonDepth (JsonReader.h)
  // is refused. Throws PrefabError.
  static Prefab Parse(std::string_view text, std::string name = "prefab");
  // Reads a prefab file (named after the file in errors). Throws PrefabError.
  static Prefab Load(const std::string& path);
  // Captures a live object tree: its objects, transforms and the registered fields of its
  // components. References to objects outside the tree are kept as they are. Throws
  // PrefabError when a component's type is not registered.
  static Prefab FromObject(const GameObject* root);

  const std::string& name() const { return name_; }
  const nlohmann::json& document() const { return *doc_; }
  std::string ToJson(int indent = 2) const { return doc_->dump(indent); }

  // Builds the tree in the scene, as a root object or as a child of `parent` (keeping its
  // local placement unless worldPositionStays). Throws PrefabError; nothing is left in the
  // scene then.
  GameObject* Instantiate(Transform* parent = nullptr, bool worldPositionStays = false) const;

 private:
  std::string name_;
  std::shared_ptr<const nlohmann::json> doc_;
  bool allowInstanceRefs_ = false;
};

// Copies a live object tree (see Prefab::FromObject) into the scene under `parent`.
GameObject* Instantiate(const GameObject* original, Transform* parent = nullptr, bool worldPositionStays = false);

}  // namespace engine
