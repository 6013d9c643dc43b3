// The registry of named member accessors.
#include "boot/ReflectionUtils.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <cxxabi.h>

namespace reflection_detail {

namespace {

struct MemberKey {
  std::string name;
  MemberKind kind;
  bool isPublic;
  bool operator<(const MemberKey& o) const {
    if (name != o.name) return name < o.name;
    if (kind != o.kind) return kind < o.kind;
    return isPublic < o.isPublic;
  }
};

struct TypeEntry {
  std::string name;
  std::map<MemberKey, Member> members;
};

struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<std::type_index, TypeEntry> types;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

void AddMember(std::type_index type, const std::string& typeName, const std::string& name, Member member) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  TypeEntry& entry = r.types[type];
  entry.name = typeName;
  MemberKey key{name, member.kind, member.isPublic};
  entry.members.insert_or_assign(std::move(key), std::move(member));
}

std::optional<Member> FindMember(std::type_index type, std::string_view name, MemberKind kind, bool isPublic) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  auto t = r.types.find(type);
  if (t == r.types.end()) return std::nullopt;
  auto m = t->second.members.find(MemberKey{std::string(name), kind, isPublic});
  if (m == t->second.members.end()) return std::nullopt;
  return m->second;
}

namespace {
std::string DemangleName(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}
}  // namespace

std::string TypeNameOf(std::type_index type) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  auto t = r.types.find(type);
  return t != r.types.end() ? t->second.name : DemangleName(type.name());
}

std::string Demangle(const std::type_info& type) { return DemangleName(type.name()); }

std::optional<std::type_index> FindTypeByName(std::string_view typeName) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (auto& [type, entry] : r.types)
    if (entry.name == typeName) return type;
  return std::nullopt;
}

void ThrowAbsentSubject(const char* accessor) {
  throw std::invalid_argument(std::string("ReflectionUtils::") + accessor + ": the subject is absent");
}

}  // namespace reflection_detail

std::optional<std::type_index> ReflectionUtils::FindType(std::string_view typeName) {
  return reflection_detail::FindTypeByName(typeName);
}

std::any ReflectionUtils::GetStaticValue(std::type_index type, std::string_view name) {
  auto m = reflection_detail::FindMember(type, name, reflection_detail::MemberKind::StaticField, false);
  if (!m) return {};
  return m->get(nullptr);
}
