// In-process class registry behind the Android bridge.
#include "platform/android/AndroidBridge.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"

namespace android {

namespace {
// Keeps a process-wide table of class definitions, runs constructors and static methods from it,
// and carries string messages to named scene objects. NewObject and CallStatic take a copy of the
// definition under the lock and run its functions after the lock is released. Messages do not use
// the table: they are delivered at once on the main thread and posted to it from other threads.
std::mutex g_mutex;
std::map<std::string, ClassDefinition>& Classes() {
  // Built on first use, so registration works even during static initialisation. Callers must hold
  // g_mutex for as long as they use the returned reference.
  static std::map<std::string, ClassDefinition> classes;
  return classes;
}

ClassDefinition Lookup(const std::string& className) {
  std::lock_guard lock(g_mutex);
  auto it = Classes().find(className);
  if (it == Classes().end()) throw JavaException("java.lang.ClassNotFoundException: " + className);
  // The copy lets a constructor or method call back into the bridge without locking the mutex
  // twice, and it stays valid if the class is unregistered meanwhile.
  return it->second;
}

void Deliver(const std::string& objectName, const std::string& method, const std::string& message) {
  engine::Engine* e = engine::Engine::TryCurrent();
  if (!e) return;
  engine::GameObject* go = e->Find(objectName);
  if (!go) {
    engine::Debug::LogWarning(fmt::format("SendMessage: object {} not found", objectName));
    return;
  }
  go->SendMessage(method, message);
}
}  // namespace

Value ScriptedObject::Call(const std::string& method, const Args& args) {
  auto it = methods_.find(method);
  if (it == methods_.end()) throw JavaException(fmt::format("java.lang.NoSuchMethodError: {}.{}", className(), method));
  return it->second(args);
}

void Bridge::RegisterClass(const std::string& className, ClassDefinition def) {
  std::lock_guard lock(g_mutex);
  // A second registration under the same name replaces the first.
  Classes()[className] = std::move(def);
}

void Bridge::UnregisterClass(const std::string& className) {
  std::lock_guard lock(g_mutex);
  Classes().erase(className);
}

void Bridge::ClearClasses() {
  std::lock_guard lock(g_mutex);
  Classes().clear();
}

std::shared_ptr<JavaObject> Bridge::NewObject(const std::string& className, const Args& args) {
  ClassDefinition def = Lookup(className);
  if (!def.construct) throw JavaException("java.lang.InstantiationException: " + className);
  auto obj = def.construct(args);
  // A null result becomes an exception here, so callers of NewObject need no null check.
  if (!obj) throw JavaException("java.lang.NullPointerException: constructor of " + className);
  return obj;
}

Value Bridge::CallStatic(const std::string& className, const std::string& method, const Args& args) {
  ClassDefinition def = Lookup(className);
  auto it = def.staticMethods.find(method);
  if (it == def.staticMethods.end())
    throw JavaException(fmt::format("java.lang.NoSuchMethodError: static {}.{}", className, method));
  return it->second(args);
}

std::shared_ptr<JavaObject> Bridge::CurrentActivity() {
  if (engine::Application::platform() != engine::RuntimePlatform::Android)
    throw JavaException("no Android activity on this platform");
  // Made once and shared by later calls. Its method table is empty, so a Call on it throws
  // NoSuchMethodError.
  static auto activity =
      std::make_shared<ScriptedObject>("android.app.Activity", std::map<std::string, ScriptedObject::Method>{});
  return activity;
}

void Bridge::SendMessage(const std::string& objectName, const std::string& method, const std::string& message) {
  if (engine::Engine::IsMainThread()) {
    // A receiver's throw is logged where the object delivers it, never rethrown into Java's side.
    Deliver(objectName, method, message);
    return;
  }
  // The posted task owns copies of the strings, and the object is looked up when the task runs,
  // not when it is posted. Without an engine the message is dropped.
  if (engine::Engine* e = engine::Engine::TryCurrent())
    e->PostToMainThread([objectName, method, message] { Deliver(objectName, method, message); });
}

std::string AsString(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  throw JavaException("java.lang.ClassCastException: result is not a string");
}

std::shared_ptr<JavaObject> AsObject(const Value& v) {
  // A null object pointer is refused just like a value of another type.
  if (auto* o = std::get_if<std::shared_ptr<JavaObject>>(&v); o && *o) return *o;
  throw JavaException("java.lang.NullPointerException: result is not an object");
}

}  // namespace android
