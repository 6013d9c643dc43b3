// The boot scene: loading screen (bar and text), resource system, loader, the generic-reference
// components and the log console, wired as the scene would be.
#pragma once

class DownloadResUI;

namespace engine {
class Slider;
class Text;
}  // namespace engine

struct BootScene {
  DownloadResUI* loadingScreen = nullptr;
  engine::Slider* progressSlider = nullptr;
  engine::Text* showText = nullptr;
};

// Builds the scene in the current engine; Awake runs once everything is wired.
BootScene BuildBootScene();
