// The console's object tree.
//
// [SECTION] Helpers
// [SECTION] Mini badge
// [SECTION] Information page
// [SECTION] Full panel and bottom panel
// [SECTION] Root
#include "console/ConsoleScene.h"

#include "console/ConsoleAll.h"
#include "console/ConsoleBottom.h"
#include "console/ConsoleInfo.h"
#include "console/ConsoleMini.h"
#include "console/RuntimeConsole.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"
#include "platform/engine/Widgets.h"

namespace console {

using engine::Color;
using engine::GameObject;
using engine::RectTransform;
using engine::Vector2;

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers

GameObject* Node(const std::string& name, engine::Transform* parent) {
  GameObject* go = GameObject::CreateWith<RectTransform>(name);
  if (parent) go->transform()->SetParent(parent);
  return go;
}

RectTransform* Rt(GameObject* go) { return static_cast<RectTransform*>(go->transform()); }

void Stretch(GameObject* go) {
  Rt(go)->SetAnchors({0, 0}, {1, 1});
  Rt(go)->SetSizeDelta({0, 0});
  Rt(go)->SetAnchoredPosition({0, 0});
}

engine::Text* Label(const std::string& name, engine::Transform* parent, const std::string& text, int fontSize,
                    Vector2 size) {
  GameObject* go = Node(name, parent);
  Rt(go)->SetSizeDelta(size);
  auto* t = go->AddComponent<engine::Text>();
  t->text = text;
  t->fontSize = fontSize;
  return t;
}

engine::Button* MakeButton(const std::string& name, engine::Transform* parent, const std::string& caption) {
  GameObject* go = Node(name, parent);
  Rt(go)->SetSizeDelta({120, 48});
  auto* img = go->AddComponent<engine::Image>();
  img->sprite = "console_button";
  auto* b = go->AddComponent<engine::Button>();
  b->targetGraphic = img;
  Label("Text", go->transform(), caption, 18, {120, 48})->raycastTarget = false;
  return b;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Mini badge

ConsoleMini* BuildMini(GameObject* root) {
  GameObject* go = Node("ConsoleMini", root->transform());
  Rt(go)->SetSizeDelta({180, 168});
  // Starts at the right edge, a third of the way down; the first snap settles it.
  Rt(go)->SetAnchoredPosition({450, 320});
  go->AddComponent<engine::CanvasGroup>();
  auto* bg = go->AddComponent<engine::Image>();
  bg->sprite = "console_mini_bg";
  auto* layout = go->AddComponent<engine::VerticalLayoutGroup>();
  layout->padding = {6, 6, 6, 6};
  auto* mini = go->AddComponent<ConsoleMini>();

  mini->imgLogBg = bg;
  mini->layoutGroup = layout;
  mini->colNormal = Color(0, 0, 0, 0.6f);
  mini->colLog = Color(0.2f, 0.2f, 0.2f, 0.8f);
  mini->colWarring = Color(0.8f, 0.6f, 0.0f, 0.8f);
  mini->colError = Color(0.8f, 0.1f, 0.1f, 0.8f);
  mini->colAndroid = Color(0.2f, 0.6f, 0.2f, 0.8f);
  bg->color = mini->colNormal;

  engine::Transform* t = go->transform();
  const Vector2 line{168, 18};
  mini->txtFps = Label("txtFps", t, "FPS: 0", 14, line);
  mini->txtMono = Label("txtMono", t, "Mono: 0.0", 14, line);
  mini->txtTime = Label("txtTime", t, "Time: 0.0", 14, line);
  mini->txtVersion = Label("txtVersion", t, "Ver: ", 14, line);
  mini->txtLog = Label("txtLog", t, "0", 14, line);
  mini->txtWarring = Label("txtWarring", t, "0", 14, line);
  mini->txtError = Label("txtError", t, "0", 14, line);
  GameObject* android = Node("goAndroid", t);
  Rt(android)->SetSizeDelta(line);
  mini->goAndroid = android;
  mini->txtAndroid = Label("txtAndroid", android->transform(), "0", 14, line);
  for (auto* text : {mini->txtFps.get(), mini->txtMono.get(), mini->txtTime.get(), mini->txtVersion.get(),
                     mini->txtLog.get(), mini->txtWarring.get(), mini->txtError.get(), mini->txtAndroid.get()})
    text->raycastTarget = false;
  return mini;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Information page

ConsoleInfo* BuildInfo(GameObject* root) {
  GameObject* go = Node("ConsoleInfo", root->transform());
  Stretch(go);
  go->AddComponent<engine::Image>()->color = Color(0.1f, 0.1f, 0.1f, 0.95f);
  auto* info = go->AddComponent<ConsoleInfo>();
  engine::Transform* t = go->transform();
  info->txtAppDes = Label("txtAppDes", t, "Application", 16, {1000, 24});
  info->txtApp = Label("txtApp", t, "", 14, {1000, 800});
  info->txtSysDes = Label("txtSysDes", t, "Device", 16, {1000, 24});
  info->txtSys = Label("txtSys", t, "", 14, {1000, 800});
  info->btnClose = MakeButton("btnClose", t, "Close");
  info->btnFresh = MakeButton("btnFresh", t, "Refresh");
  GameObject* slider = Node("sldSize", t);
  Rt(slider)->SetSizeDelta({300, 32});
  info->sldSize = slider->AddComponent<engine::Slider>();
  go->SetActive(false);
  return info;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Full panel and bottom panel

ConsoleAll* BuildAll(GameObject* root) {
  GameObject* go = Node("ConsoleAll", root->transform());
  Stretch(go);
  auto* all = go->AddComponent<ConsoleAll>();
  go->SetActive(false);
  return all;
}

ConsoleBottom* BuildBottom(GameObject* root) {
  GameObject* go = Node("ConsoleBottom", root->transform());
  Rt(go)->SetAnchors({0, 0}, {1, 0});
  Rt(go)->SetPivot({0.5f, 0});
  Rt(go)->SetSizeDelta({0, 120});
  Rt(go)->SetAnchoredPosition({0, 0});
  auto* bottom = go->AddComponent<ConsoleBottom>();
  go->SetActive(false);
  return bottom;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Root

RuntimeConsole* BuildConsoleScene(const ConsoleSceneOptions& options) {
  engine::AwakeScope defer;
  GameObject* root = Node(options.objectName, nullptr);
  auto* canvas = root->AddComponent<engine::Canvas>();
  canvas->sortingOrder = 1000;  // over the game's own canvases
  auto* console = root->AddComponent<RuntimeConsole>();
  console->receiveAndroidLog = options.receiveAndroidLog;
  console->notchSupport = options.notchSupport;
  console->spriteLog = "console_log";
  console->spriteWarring = "console_warring";
  console->spriteError = "console_error";
  console->spriteAndroid = "console_android";

  // Panels first, the badge and the page above them.
  console->consoleAll = BuildAll(root);
  console->consoleBottom = BuildBottom(root);
  ConsoleMini* mini = BuildMini(root);
  mini->canvas = canvas;
  console->consoleMini = mini;
  console->consoleInfo = BuildInfo(root);
  return console;
}

}  // namespace console
