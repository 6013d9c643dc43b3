// Built-in text assets from the package folder.
#include "platform/engine/Resources.h"

#include <fstream>
#include <sstream>

#include "platform/engine/Application.h"

namespace engine {

std::shared_ptr<TextAsset> Resources::LoadText(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') return nullptr;
  const std::string base = Application::streamingAssetsPath() + "/Resources/" + name;
  for (const char* ext : {"", ".txt", ".json", ".bytes"}) {
    std::ifstream in(base + ext, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    auto slash = name.find_last_of('/');
    return std::make_shared<TextAsset>(TextAsset{slash == std::string::npos ? name : name.substr(slash + 1), ss.str()});
  }
  return nullptr;
}

}  // namespace engine
