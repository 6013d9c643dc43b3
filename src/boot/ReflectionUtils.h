// ReflectionUtils: by-name access to members that no declared interface reaches.
//
// C++ has no run-time reflection, so a class makes its members reachable by registering named
// accessors once, before the first lookup. Lookup is by the runtime type of the subject (the
// most-derived type when the subject's class is polymorphic) and the exact, case-sensitive name.
// Each accessor only sees one kind of member, as its name says:
//
//   GetPrivateFieldValue<T>(subject, name)    non-public instance field
//   GetPublicPropertyValue<T>(subject, name)  public instance property
//   GetStaticValue<T>(typeid(C), name)        non-public static field declared by C
//   GetStaticValue(typeid(C), name)           the same as std::any (empty when absent)
//   SetPrivateFieldValue(subject, name, v)    writes a non-public instance field
//
// A getter answers absent (std::nullopt) when the member is missing, is of another kind or
// visibility, or holds a value that is not a T. "Is a T" is the exact type, and for pointers and
// shared pointers to classes also a pointer to a class derived from T's. SetPrivateFieldValue
// does nothing for a missing field; it writes a value that is of the field's type in the same
// sense (a pointer or shared pointer to a derived class goes into a base-pointer field) and null
// (nullptr, or a null pointer of such a type) into a pointer or shared-pointer field, and throws
// std::invalid_argument for any other value. A value passed already wrapped in a std::any is taken
// as it is: it must hold the field's exact type or nullptr. An absent subject throws
// std::invalid_argument. Registration and lookup are
// thread-safe; values are read and written on the caller's thread without further locking.
//
// Registering (from a static member function when private members are named; members of base
// classes are registered on each concrete type that should expose them):
//
//   class ContentSystemImpl {
//    public:
//     static void RegisterReflection() {
//       ReflectionUtils::Register<ContentSystemImpl>("ContentSystemImpl")
//           .PrivateField("m_ResourceLocators", &ContentSystemImpl::m_ResourceLocators)
//           .PublicProperty("CatalogCount", [](const ContentSystemImpl& s) { return s.count(); })
//           .PrivateStaticField("s_Instance", &ContentSystemImpl::s_Instance);
//     }
//    private:
//     std::vector<LocatorInfo> m_ResourceLocators;
//     static ContentSystemImpl* s_Instance;
//   };
//   // once, e.g. in ContentSystemImpl.cpp:
//   static const bool kReflected = (ContentSystemImpl::RegisterReflection(), true);
//
//   // reading:
//   auto* impl = ReflectionUtils::GetStaticValue<ContentSystemImpl*>(typeid(ContentSystemImpl), "s_Instance")
//                    .value_or(nullptr);
//   auto list = ReflectionUtils::GetPrivateFieldValue<std::vector<LocatorInfo>>(impl, "m_ResourceLocators");
//
// Public fields and non-public properties may be registered too (PublicField, PrivateProperty,
// PublicStaticField): the accessors above then still answer absent for them, as they look for
// another kind of member.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace reflection_detail {

enum class MemberKind { InstanceField, InstanceProperty, StaticField };

// Upcast hooks of one value type, filled for pointers and shared pointers to a class.
struct PointerHooks {
  // Throws the raw pointer, so a handler for a base-class pointer can take it (the language's own
  // derived-to-base check).
  void (*throwPointer)(const std::any& value) = nullptr;
  // For shared pointers: the owner, to share ownership of the converted pointer.
  std::shared_ptr<const void> (*owner)(const std::any& value) = nullptr;
};

struct Member {
  MemberKind kind = MemberKind::InstanceField;
  bool isPublic = false;
  const std::type_info* valueType = nullptr;
  std::function<std::any(const void* subject)> get;  // subject is null for statics
  // Writes `value` (whose upcast hooks are `hooks`) when the field accepts it; false, and nothing
  // written, otherwise. Empty for read-only members.
  std::function<bool(void* subject, const PointerHooks& hooks, std::any& value)> set;
  PointerHooks hooks;  // of the member's own value type
};

void AddMember(std::type_index type, const std::string& typeName, const std::string& name, Member member);
std::optional<Member> FindMember(std::type_index type, std::string_view name, MemberKind kind, bool isPublic);
std::string TypeNameOf(std::type_index type);
std::string Demangle(const std::type_info& type);
std::optional<std::type_index> FindTypeByName(std::string_view typeName);
[[noreturn]] void ThrowAbsentSubject(const char* accessor);

template <typename>
struct IsSharedPtr : std::false_type {};
template <typename E>
struct IsSharedPtr<std::shared_ptr<E>> : std::true_type {};

// The upcast hooks for values of type F.
template <typename F>
PointerHooks PointerHooksOf() {
  PointerHooks h;
  if constexpr (std::is_pointer_v<F> && std::is_class_v<std::remove_cv_t<std::remove_pointer_t<F>>>) {
    h.throwPointer = [](const std::any& v) { throw std::any_cast<F>(v); };
  } else if constexpr (IsSharedPtr<F>::value) {
    if constexpr (std::is_class_v<std::remove_cv_t<typename F::element_type>>) {
      h.throwPointer = [](const std::any& v) { throw std::any_cast<const F&>(v).get(); };
      h.owner = [](const std::any& v) { return std::shared_ptr<const void>(std::any_cast<const F&>(v)); };
    }
  }
  return h;
}

// `value`, whose upcast hooks are `m`, as a T: the exact type, or a pointer (shared pointer) to a
// class derived from T's.
template <typename T>
std::optional<T> Convert(const PointerHooks& m, const std::any& value) {
  if (const T* exact = std::any_cast<T>(&value)) return *exact;
  if constexpr (std::is_pointer_v<T> && std::is_class_v<std::remove_cv_t<std::remove_pointer_t<T>>>) {
    if (m.throwPointer && !m.owner) {
      try {
        m.throwPointer(value);
      } catch (T p) {
        return p;
      } catch (...) {
      }
    }
  } else if constexpr (IsSharedPtr<T>::value) {
    using E = typename T::element_type;
    if constexpr (std::is_class_v<std::remove_cv_t<E>>) {
      if (m.throwPointer && m.owner) {
        try {
          m.throwPointer(value);
        } catch (E* p) {
          return T(m.owner(value), p);
        } catch (...) {
        }
      }
    }
  }
  return std::nullopt;
}

// The runtime type of a subject and the address of its most-derived object.
template <typename S>
std::pair<std::type_index, const void*> Target(const S* subject) {
  if constexpr (std::is_polymorphic_v<S>) {
    return {std::type_index(typeid(*subject)), dynamic_cast<const void*>(subject)};
  } else {
    return {std::type_index(typeid(S)), static_cast<const void*>(subject)};
  }
}

}  // namespace reflection_detail

// Adds the named members of C to the registry; see ReflectionUtils. Registering a name again
// replaces the earlier accessor.
template <typename C>
class ReflectionRegistration {
 public:
  explicit ReflectionRegistration(std::string typeName) : typeName_(std::move(typeName)) {}

  // Non-public instance field (read and written by the field accessors).
  template <typename F>
  ReflectionRegistration& PrivateField(const std::string& name, F C::*field) {
    return AddField(name, field, false);
  }
  // Public instance field (never found by the field accessors).
  template <typename F>
  ReflectionRegistration& PublicField(const std::string& name, F C::*field) {
    return AddField(name, field, true);
  }
  // Public instance property: getter(const C&) returns its value.
  template <typename Getter>
  ReflectionRegistration& PublicProperty(const std::string& name, Getter getter) {
    return AddProperty(name, std::move(getter), true);
  }
  // Non-public instance property (never found by the property accessor).
  template <typename Getter>
  ReflectionRegistration& PrivateProperty(const std::string& name, Getter getter) {
    return AddProperty(name, std::move(getter), false);
  }
  // Non-public static field declared by C.
  template <typename F>
  ReflectionRegistration& PrivateStaticField(const std::string& name, F* field) {
    return AddStatic(name, field, false);
  }
  // Public static field (never found by GetStaticValue).
  template <typename F>
  ReflectionRegistration& PublicStaticField(const std::string& name, F* field) {
    return AddStatic(name, field, true);
  }

 private:
  template <typename F>
  ReflectionRegistration& AddField(const std::string& name, F C::*field, bool isPublic) {
    reflection_detail::Member m;
    m.kind = reflection_detail::MemberKind::InstanceField;
    m.isPublic = isPublic;
    m.valueType = &typeid(F);
    m.get = [field](const void* s) { return std::any(static_cast<const C*>(s)->*field); };
    if constexpr (std::is_copy_assignable_v<F>) {
      m.set = [field](void* s, const reflection_detail::PointerHooks& hooks, std::any& v) {
        F& target = static_cast<C*>(s)->*field;
        if (F* exact = std::any_cast<F>(&v)) {
          target = std::move(*exact);
          return true;
        }
        if constexpr (std::is_pointer_v<F> || reflection_detail::IsSharedPtr<F>::value) {
          if (v.type() == typeid(std::nullptr_t)) {
            target = F{};
            return true;
          }
        }
        std::optional<F> converted = reflection_detail::Convert<F>(hooks, v);
        if (!converted) return false;
        target = std::move(*converted);
        return true;
      };
    }
    m.hooks = reflection_detail::PointerHooksOf<F>();
    reflection_detail::AddMember(typeid(C), typeName_, name, std::move(m));
    return *this;
  }
  template <typename Getter>
  ReflectionRegistration& AddProperty(const std::string& name, Getter getter, bool isPublic) {
    using F = std::decay_t<std::invoke_result_t<Getter&, const C&>>;
    reflection_detail::Member m;
    m.kind = reflection_detail::MemberKind::InstanceProperty;
    m.isPublic = isPublic;
    m.valueType = &typeid(F);
    m.get = [getter = std::move(getter)](const void* s) mutable {
      return std::any(F(getter(*static_cast<const C*>(s))));
    };
    m.hooks = reflection_detail::PointerHooksOf<F>();
    reflection_detail::AddMember(typeid(C), typeName_, name, std::move(m));
    return *this;
  }
  template <typename F>
  ReflectionRegistration& AddStatic(const std::string& name, F* field, bool isPublic) {
    reflection_detail::Member m;
    m.kind = reflection_detail::MemberKind::StaticField;
    m.isPublic = isPublic;
    m.valueType = &typeid(F);
    m.get = [field](const void*) { return std::any(*field); };
    m.hooks = reflection_detail::PointerHooksOf<F>();
    reflection_detail::AddMember(typeid(C), typeName_, name, std::move(m));
    return *this;
  }

  std::string typeName_;
};

class ReflectionUtils {
 public:
  // Starts registering the members of C under a readable type name (used in error messages and
  // by FindType).
  template <typename C>
  static ReflectionRegistration<C> Register(std::string typeName) {
    return ReflectionRegistration<C>(std::move(typeName));
  }
  // A registered type by its name.
  static std::optional<std::type_index> FindType(std::string_view typeName);

  template <typename T, typename S>
  static std::optional<T> GetPrivateFieldValue(const S* subject, std::string_view name) {
    return GetInstance<T>(subject, name, reflection_detail::MemberKind::InstanceField, "GetPrivateFieldValue");
  }

  template <typename T, typename S>
  static std::optional<T> GetPublicPropertyValue(const S* subject, std::string_view name) {
    return GetInstance<T>(subject, name, reflection_detail::MemberKind::InstanceProperty, "GetPublicPropertyValue");
  }

  template <typename T>
  static std::optional<T> GetStaticValue(std::type_index type, std::string_view name) {
    auto m = reflection_detail::FindMember(type, name, reflection_detail::MemberKind::StaticField, false);
    if (!m) return std::nullopt;
    return reflection_detail::Convert<T>(m->hooks, m->get(nullptr));
  }

  static std::any GetStaticValue(std::type_index type, std::string_view name);

  template <typename S, typename V>
  static void SetPrivateFieldValue(S* subject, std::string_view name, V value) {
    if (!subject) reflection_detail::ThrowAbsentSubject("SetPrivateFieldValue");
    auto [type, self] = reflection_detail::Target<S>(subject);
    auto m = reflection_detail::FindMember(type, name, reflection_detail::MemberKind::InstanceField, false);
    if (!m) return;
    if (!m->set)
      throw std::invalid_argument("field '" + std::string(name) + "' of '" + reflection_detail::TypeNameOf(type) +
                                  "' cannot be assigned");
    reflection_detail::PointerHooks hooks;
    std::any boxed;
    if constexpr (std::is_same_v<V, std::any>) {
      boxed = std::move(value);
    } else {
      hooks = reflection_detail::PointerHooksOf<V>();
      boxed = std::any(std::move(value));
    }
    if (!m->set(const_cast<void*>(self), hooks, boxed))
      throw std::invalid_argument("field '" + std::string(name) + "' of '" + reflection_detail::TypeNameOf(type) +
                                  "' holds " + reflection_detail::Demangle(*m->valueType) + ", not " +
                                  (boxed.has_value() ? reflection_detail::Demangle(boxed.type()) : "an empty value"));
  }

  ReflectionUtils() = delete;

 private:
  template <typename T, typename S>
  static std::optional<T> GetInstance(const S* subject, std::string_view name, reflection_detail::MemberKind kind,
                                      const char* accessor) {
    if (!subject) reflection_detail::ThrowAbsentSubject(accessor);
    auto [type, self] = reflection_detail::Target<S>(subject);
    auto m = reflection_detail::FindMember(type, name, kind, kind == reflection_detail::MemberKind::InstanceProperty);
    if (!m) return std::nullopt;
    return reflection_detail::Convert<T>(m->hooks, m->get(self));
  }
};
