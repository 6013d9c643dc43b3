// Built-in text assets from the package folder.
#include "platform/engine/Resources.h"

#include "platform/engine/Application.h"
#include "platform/engine/JsonReader.h"

namespace engine {

std::shared_ptr<TextAsset> Resources::LoadText(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') return nullptr;
  const std::string base = Application::streamingAssetsPath() + "/Resources/" + name;
  for (const char* ext : {"", ".txt", ".json", ".bytes"}) {
    std::string text;
    try {
      text = ReadRegularFile(base + ext);
    } catch (const FileReadError&) {
      continue;  // not there (or not a file): the next extension
    }
    auto slash = name.find_last_of('/');
    return std::make_shared<TextAsset>(
        TextAsset{slash == std::string::npos ? name : name.substr(slash + 1), std::move(text)});
  }
  return nullptr;
}

}  // namespace engine
