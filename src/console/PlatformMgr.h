// The log collector's bridge to the Android log plugin "com.emberly.console.RuntimeConsole".
#pragma once

#include <memory>
#include <string>

namespace android {
class JavaObject;
}

namespace console {

// Holds one plugin instance (Android only). Every call does nothing when the plugin is absent;
// no call's result is read. After Init() the plugin sends each device-log line to the console
// root's scene object as the string message "OnMessage".
class PlatformMgr {
 public:
  static constexpr const char* kPluginClass = "com.emberly.console.RuntimeConsole";

  // Creates the plugin object on Android; elsewhere, or when the class cannot be created, the
  // plugin stays absent (the failure is logged as a warning).
  PlatformMgr();
  ~PlatformMgr();

  void Init();         // "start"
  void Stop();         // "stop"
  void TestLog();      // "log" with "TestLogllll"
  void TestWarring();  // "warring" with "TestWarringllll"
  void TestError();    // "error" with "TestErrorllll"

  // The plugin object, or null.
  const std::shared_ptr<android::JavaObject>& androidObj() const { return _AndroidObj; }

 private:
  void Call(const char* method, const char* argument);

  std::shared_ptr<android::JavaObject> _AndroidObj;
};

}  // namespace console
