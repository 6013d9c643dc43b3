// Bridge to Android classes: create objects by class id, call static and instance methods by
// name, and let Android code send a string message to a named scene object.
//
// No Java runtime exists on this machine: classes are registered in-process (tests and the demo
// register fakes). Using a class that is not registered fails with JavaException, as a missing
// class does on a device.
//
//   android::Bridge::RegisterClass("com.example.Plugin", {
//       .construct = [](const android::Args&) { return std::make_shared<android::ScriptedObject>(...); }});
//   auto obj = android::Bridge::NewObject("com.example.Plugin", {});
//   obj->Call("start", {});
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace android {

class JavaObject;
using Value = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::shared_ptr<JavaObject>>;
using Args = std::vector<Value>;

// A failure on the Android side: missing class or method, or an exception the Java code raised.
class JavaException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An instance of an Android class.
class JavaObject {
 public:
  explicit JavaObject(std::string className) : className_(std::move(className)) {}
  virtual ~JavaObject() = default;
  const std::string& className() const { return className_; }
  // Calls an instance method; throws JavaException when there is no such method.
  virtual Value Call(const std::string& method, const Args& args) = 0;

 private:
  std::string className_;
};

// A JavaObject whose methods are functions (for fakes).
class ScriptedObject : public JavaObject {
 public:
  using Method = std::function<Value(const Args&)>;
  ScriptedObject(std::string className, std::map<std::string, Method> methods)
      : JavaObject(std::move(className)), methods_(std::move(methods)) {}
  Value Call(const std::string& method, const Args& args) override;

 private:
  std::map<std::string, Method> methods_;
};

struct ClassDefinition {
  // Constructor; absent means the class cannot be instantiated.
  std::function<std::shared_ptr<JavaObject>(const Args&)> construct;
  std::map<std::string, std::function<Value(const Args&)>> staticMethods;
};

class Bridge {
 public:
  static void RegisterClass(const std::string& className, ClassDefinition def);
  static void UnregisterClass(const std::string& className);
  static void ClearClasses();

  static std::shared_ptr<JavaObject> NewObject(const std::string& className, const Args& args);
  static Value CallStatic(const std::string& className, const std::string& method, const Args& args);

  // The current activity (Android only); throws JavaException on other platforms.
  static std::shared_ptr<JavaObject> CurrentActivity();

  // Android code's way into the scene: calls OnMessage(method, message) on the components of
  // the first active object with this name, on the main thread (next frame when called from
  // another thread). Unknown objects are ignored with a log line.
  static void SendMessage(const std::string& objectName, const std::string& method, const std::string& message);
};

// Typed reads of a returned Value; throw JavaException on a different type.
std::string AsString(const Value& v);
std::shared_ptr<JavaObject> AsObject(const Value& v);

}  // namespace android
