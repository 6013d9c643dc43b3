// Serializer hooks of the time value objects. A serializer refreshes an object's stored members
// by calling its before-write hook, writes them, and after reading them back calls its
// after-read hook, which rebuilds the in-memory value:
//
//   value.OnBeforeSerialize();           // or the object's context hook: OnSerializing(ctx) ...
//   store(value._DateTime);
//   ...
//   value._DateTime = load();
//   value.OnAfterDeserialize();          // ... and OnDeserialized(ctx)
#pragma once

#include <type_traits>

namespace timevalues {

// What a serializer hands to the context hooks; the time value objects do not read it.
struct StreamingContext {
  const void* serializer = nullptr;
};

// Common base of the serializable value objects: the hooks any serializer can call through a
// base pointer, and a concrete type for Equals with an arbitrary object.
class SerializableObject {
 public:
  virtual ~SerializableObject() = default;
  // Before the object's stored members are written: refresh them from the value.
  virtual void OnBeforeSerialize() = 0;
  // After the object's stored members were read: rebuild the value from them.
  virtual void OnAfterDeserialize() = 0;

 protected:
  SerializableObject() = default;
  SerializableObject(const SerializableObject&) = default;
  SerializableObject& operator=(const SerializableObject&) = default;
};

// Marks a type whose public stored members a serializer may write and read.
template <class T>
struct IsSerializable : std::false_type {};
template <class T>
inline constexpr bool IsSerializableV = IsSerializable<T>::value;

}  // namespace timevalues
