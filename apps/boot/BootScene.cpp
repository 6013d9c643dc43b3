// The boot scene's objects and their references.
#include "BootScene.h"

#include "StartWatch.h"

#include "boot/AOTGenericReferences.h"
#include "boot/AOTHelper.h"
#include "boot/DownloadResUI.h"
#include "boot/LoadDll.h"
#include "console/ConsoleScene.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"
#include "platform/engine/Widgets.h"
#include "resources/ResourceSystem.h"

BootScene BuildBootScene() {
  engine::AwakeScope scope;
  BootScene scene;

  auto* canvasObject = engine::GameObject::CreateWith<engine::RectTransform>("BootCanvas");
  canvasObject->AddComponent<engine::Canvas>();
  auto* sliderObject = engine::GameObject::CreateWith<engine::RectTransform>("ProgressSlider");
  sliderObject->transform()->SetParent(canvasObject->transform());
  scene.progressSlider = sliderObject->AddComponent<engine::Slider>();
  auto* textObject = engine::GameObject::CreateWith<engine::RectTransform>("DownloadText");
  textObject->transform()->SetParent(canvasObject->transform());
  scene.showText = textObject->AddComponent<engine::Text>();

  auto* resources = engine::GameObject::Create("ResourceSystem")->AddComponent<ResourceSystem>();
  auto* loaderObject = engine::GameObject::Create("LoadDll");
  auto* loader = loaderObject->AddComponent<WatchedLoadDll>();
  loaderObject->AddComponent<AOTGenericReferences>();
  loaderObject->AddComponent<AOTHelper>();

  scene.loadingScreen = canvasObject->AddComponent<DownloadResUI>();
  scene.loadingScreen->AASystem = resources;
  scene.loadingScreen->loadDll = loader;
  scene.loader = loader;
  scene.loadingScreen->showText = scene.showText;
  scene.loadingScreen->progressSlider = scene.progressSlider;

  console::BuildConsoleScene();
  return scene;
}
