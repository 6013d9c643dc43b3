// Builds the in-game log console's object tree: the root canvas with RuntimeConsole, the mini
// badge, the full panel, the bottom panel and the information page, wired together.
//
//   console::RuntimeConsole* root = console::BuildConsoleScene();   // in the boot scene
//
// The console starts collapsed: the badge is shown, the panels and the page are hidden. The
// root's object is named "RuntimeConsole", which is where the Android plugin sends its lines.
#pragma once

#include <string>

namespace console {

class RuntimeConsole;

struct ConsoleSceneOptions {
  bool receiveAndroidLog = true;
  bool notchSupport = false;
  std::string objectName = "RuntimeConsole";
};

// Creates the tree in the current engine's scene; Awake of every console component runs after
// the tree is wired. The root survives scene changes.
RuntimeConsole* BuildConsoleScene(const ConsoleSceneOptions& options = {});

}  // namespace console
