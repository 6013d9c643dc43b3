// The boot scene: loading screen (bar and text), resource system, loader, the generic-reference
// components and the log console, wired as the scene would be.
#pragma once

class DownloadResUI;
class WatchedLoadDll;

namespace engine {
class Slider;
class Text;
}  // namespace engine

struct BootScene {
  DownloadResUI* loadingScreen = nullptr;
  engine::Slider* progressSlider = nullptr;
  engine::Text* showText = nullptr;
  WatchedLoadDll* loader = nullptr;  // the loader, whose failures the application watches
};

// Builds the scene in the current engine; Awake runs once everything is wired.
BootScene BuildBootScene();
