// Application, device and screen facts, and the few application actions the system uses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/Math.h"

namespace engine {

enum class RuntimePlatform { LinuxPlayer, Android, IPhonePlayer };
enum class NetworkReachability {
  NotReachable = 0,
  ReachableViaCarrierDataNetwork = 1,
  ReachableViaLocalAreaNetwork = 2
};
const char* NameOf(RuntimePlatform p);
const char* NameOf(NetworkReachability r);

// What the application is and where its files are; set once at start-up (tests set their own).
struct ApplicationConfig {
  std::string version = "1.0.0";
  std::string identifier = "com.emberly.bootlayer";
  std::string productName = "bootlayer";
  std::string companyName = "Emberly";
  std::string persistentDataPath;  // writable per-installation folder
  std::string packagePath;         // the installed package (built-in resources, built-in bundles)
  std::string contentRuntimePath;  // the content system's runtime folder inside the package
  RuntimePlatform platform = RuntimePlatform::LinuxPlayer;
  NetworkReachability reachability = NetworkReachability::ReachableViaLocalAreaNetwork;
  int targetFrameRate = 60;
  std::string systemLanguage = "English";
};

class Application {
 public:
  static void Configure(ApplicationConfig config);
  static const ApplicationConfig& config();

  static const std::string& version() { return config().version; }
  static const std::string& identifier() { return config().identifier; }
  static const std::string& persistentDataPath() { return config().persistentDataPath; }
  static const std::string& streamingAssetsPath() { return config().packagePath; }
  static const std::string& contentRuntimePath() { return config().contentRuntimePath; }
  static RuntimePlatform platform() { return config().platform; }
  static bool isMobilePlatform() { return platform() != RuntimePlatform::LinuxPlayer; }
  static NetworkReachability internetReachability() { return config().reachability; }
  static void SetInternetReachability(NetworkReachability r);
  static void SetPlatform(RuntimePlatform p);

  // Opens a web address: recorded (tests and the app read it) and logged.
  static void OpenURL(const std::string& url);
  static const std::vector<std::string>& openedUrls();

  // Asks the frame loop to stop after the current frame.
  static void Quit();

  // The system clipboard (in-process).
  static const std::string& clipboard();
  static void SetClipboard(std::string text);

  // Ordered fact lists (name, value) that the information page shows.
  static std::vector<std::pair<std::string, std::string>> ApplicationFacts();
  static std::vector<std::pair<std::string, std::string>> DeviceFacts();
};

// Bytes of heap in use by the process's allocator.
int64_t HeapBytesInUse();

class Screen {
 public:
  static int width();
  static int height();
  static Rect safeArea();
  static float dpi();
  // Sets the screen size; the safe area becomes the whole screen unless given.
  static void SetResolution(int width, int height, std::optional<Rect> safeArea = std::nullopt);
  // Called after every SetResolution (the UI re-lays its root canvases); returns an id.
  static int AddResolutionListener(std::function<void()> fn);
  static void RemoveResolutionListener(int id);
};

}  // namespace engine
