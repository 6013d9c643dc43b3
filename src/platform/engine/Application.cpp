// Application and device facts.
#include "platform/engine/Application.h"

#include <malloc.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"

namespace engine {

namespace {
struct AppState {
  ApplicationConfig config;
  std::vector<std::string> urls;
  std::string clipboard;
  int width = 1080, height = 1920;
  Rect safeArea{0, 0, 1080, 1920};
  std::vector<std::pair<int, std::function<void()>>> resolutionListeners;
  int nextListener = 1;
};
AppState& State() {
  static AppState s;
  return s;
}
}  // namespace

const char* NameOf(RuntimePlatform p) {
  switch (p) {
    case RuntimePlatform::LinuxPlayer: return "LinuxPlayer";
    case RuntimePlatform::Android: return "Android";
    case RuntimePlatform::IPhonePlayer: return "IPhonePlayer";
  }
  return "Unknown";
}

const char* NameOf(NetworkReachability r) {
  switch (r) {
    case NetworkReachability::NotReachable: return "NotReachable";
    case NetworkReachability::ReachableViaCarrierDataNetwork: return "ReachableViaCarrierDataNetwork";
    case NetworkReachability::ReachableViaLocalAreaNetwork: return "ReachableViaLocalAreaNetwork";
  }
  return "Unknown";
}

void Application::Configure(ApplicationConfig config) { State().config = std::move(config); }
const ApplicationConfig& Application::config() { return State().config; }
void Application::SetInternetReachability(NetworkReachability r) { State().config.reachability = r; }
void Application::SetPlatform(RuntimePlatform p) { State().config.platform = p; }

void Application::OpenURL(const std::string& url) {
  State().urls.push_back(url);
  Debug::Log(fmt::format("Application.OpenURL: {}", url));
}
const std::vector<std::string>& Application::openedUrls() { return State().urls; }

void Application::Quit() {
  if (Engine* e = Engine::TryCurrent()) e->RequestQuit();
}

const std::string& Application::clipboard() { return State().clipboard; }
void Application::SetClipboard(std::string text) { State().clipboard = std::move(text); }

std::vector<std::pair<std::string, std::string>> Application::ApplicationFacts() {
  const auto& c = config();
  return {
      {"isPlaying", "True"},
      {"isFocused", "True"},
      {"dataPath", c.packagePath},
      {"streamingAssetsPath", c.packagePath},
      {"persistentDataPath", c.persistentDataPath},
      {"temporaryCachePath", c.persistentDataPath.empty() ? "" : c.persistentDataPath + "/cache"},
      {"absoluteURL", "file://" + c.packagePath},
      {"engineVersion", "bootlayer-engine 1.0"},
      {"version", c.version},
      {"installerName", ""},
      {"identifier", c.identifier},
      {"installMode", "Unknown"},
      {"sandboxType", "Unknown"},
      {"productName", c.productName},
      {"companyName", c.companyName},
      {"cloudProjectId", ""},
      {"targetFrameRate", std::to_string(c.targetFrameRate)},
      {"platform", NameOf(c.platform)},
      {"isMobilePlatform", isMobilePlatform() ? "True" : "False"},
      {"isConsolePlatform", "False"},
      {"runInBackground", "True"},
      {"isBatchMode", "True"},
      {"genuine", "True"},
      {"genuineCheckAvailable", "False"},
      {"systemLanguage", c.systemLanguage},
      {"internetReachability", NameOf(c.reachability)},
  };
}

std::vector<std::pair<std::string, std::string>> Application::DeviceFacts() {
  utsname u{};
  uname(&u);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  long memMiB = pages > 0 && pageSize > 0 ? static_cast<long>((static_cast<long long>(pages) * pageSize) >> 20) : 0;
  return {
      {"batteryLevel", "-1"},
      {"batteryStatus", "Unknown"},
      {"operatingSystem", fmt::format("{} {}", u.sysname, u.release)},
      {"operatingSystemFamily", "Linux"},
      {"processorType", u.machine},
      {"processorFrequency", "0"},
      {"processorCount", std::to_string(std::thread::hardware_concurrency())},
      {"systemMemorySize", std::to_string(memMiB)},
      {"deviceUniqueIdentifier", host},
      {"deviceName", host},
      {"deviceModel", "Headless"},
      {"supportsAccelerometer", "False"},
      {"supportsGyroscope", "False"},
      {"supportsLocationService", "False"},
      {"supportsVibration", "False"},
      {"deviceType", "Desktop"},
      {"graphicsMemorySize", "0"},
      {"graphicsDeviceName", "Null Device"},
      {"graphicsDeviceVendor", "None"},
      {"graphicsDeviceID", "0"},
      {"graphicsDeviceVendorID", "0"},
      {"graphicsDeviceType", "Null"},
      {"graphicsDeviceVersion", "NULL 1.0 [1.0]"},
      {"graphicsShaderLevel", "0"},
      {"maxTextureSize", "8192"},
      {"npotSupport", "Full"},
  };
}

int64_t HeapBytesInUse() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

int Screen::width() { return State().width; }
int Screen::height() { return State().height; }
Rect Screen::safeArea() { return State().safeArea; }
float Screen::dpi() { return 160.0f; }
void Screen::SetResolution(int width, int height, std::optional<Rect> safeArea) {
  auto& s = State();
  s.width = width;
  s.height = height;
  s.safeArea = safeArea.value_or(Rect(0, 0, static_cast<float>(width), static_cast<float>(height)));
  auto listeners = s.resolutionListeners;  // a listener may add or remove listeners
  for (auto& [id, fn] : listeners) fn();
}

int Screen::AddResolutionListener(std::function<void()> fn) {
  auto& s = State();
  s.resolutionListeners.emplace_back(s.nextListener, std::move(fn));
  return s.nextListener++;
}

void Screen::RemoveResolutionListener(int id) {
  auto& l = State().resolutionListeners;
  std::erase_if(l, [id](auto& e) { return e.first == id; });
}

}  // namespace engine
