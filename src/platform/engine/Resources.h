// Built-in resources: text assets shipped in the package's "Resources" folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace engine {

struct TextAsset {
  std::string name;
  std::string text;  // the file's bytes
};

class Resources {
 public:
  // Loads "<package>/Resources/<name>", trying the name as given and then with the extensions
  // .txt, .json and .bytes; null when there is no such file.
  static std::shared_ptr<TextAsset> LoadText(const std::string& name);
};

}  // namespace engine
