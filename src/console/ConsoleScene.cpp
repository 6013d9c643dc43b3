// The console's object tree.
//
// [SECTION] Helpers
// [SECTION] Mini badge
// [SECTION] Information page
// [SECTION] Full panel and bottom panel
// [SECTION] Root
#include "console/ConsoleScene.h"

#include "console/BottomExt.h"
#include "console/BottomMove.h"
#include "console/ConsoleAll.h"
#include "console/ConsoleBottom.h"
#include "console/ConsoleInfo.h"
#include "console/ConsoleMini.h"
#include "console/LogDetail.h"
#include "console/LogView.h"
#include "console/RuntimeConsole.h"
#include "console/looplist/LoopListMini.h"
#include "console/looplist/ScrollRectMini.h"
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
  // Every node is created with a RectTransform, because Rt() casts the transform to that type
  // without a check. A null parent leaves the object at the top of the scene, which
  // BuildConsoleScene uses for the root.
  GameObject* go = GameObject::CreateWith<RectTransform>(name);
  if (parent) go->transform()->SetParent(parent);
  return go;
}

// The cast is unchecked, so pass only objects whose transform is a RectTransform, such as those
// made by Node.
RectTransform* Rt(GameObject* go) { return static_cast<RectTransform*>(go->transform()); }

// With the anchors on opposite corners and a zero size delta, the rectangle equals its parent's
// and follows it through later resizing.
void Stretch(GameObject* go) {
  Rt(go)->SetAnchors({0, 0}, {1, 1});
  Rt(go)->SetSizeDelta({0, 0});
  Rt(go)->SetAnchoredPosition({0, 0});
}

// Sets no position and leaves raycastTarget at its default. Callers turn that off where a press on
// the text should reach the graphic beneath.
engine::Text* Label(const std::string& name, engine::Transform* parent, const std::string& text, int fontSize,
                    Vector2 size) {
  GameObject* go = Node(name, parent);
  Rt(go)->SetSizeDelta(size);
  auto* t = go->AddComponent<engine::Text>();
  t->text = text;
  t->fontSize = fontSize;
  return t;
}

// The image is both the button's look and its pointer target. The caption covers the same 120 by
// 48 area, so it is taken out of pointer hits below.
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
  // The eight lines of 18 added below take 144 in height and the padding 12 more, so 156 of the
  // 168 units are used before any spacing.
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
  // Gives the background the same tint that ConsoleMini applies when it is shown, so the badge
  // looks idle before the first entry arrives.
  bg->color = mini->colNormal;

  engine::Transform* t = go->transform();
  // The line width is the badge's 180 less 6 of padding on each side.
  const Vector2 line{168, 18};
  mini->txtFps = Label("txtFps", t, "FPS: 0", 14, line);
  mini->txtMono = Label("txtMono", t, "Mono: 0.0", 14, line);
  mini->txtTime = Label("txtTime", t, "Time: 0.0", 14, line);
  mini->txtVersion = Label("txtVersion", t, "Ver: ", 14, line);
  mini->txtLog = Label("txtLog", t, "0", 14, line);
  mini->txtWarring = Label("txtWarring", t, "0", 14, line);
  mini->txtError = Label("txtError", t, "0", 14, line);
  // The Android counter gets an object of its own, so the whole line can be switched off. Its text
  // is a grandchild of the badge, and the layout group arranges goAndroid instead.
  GameObject* android = Node("goAndroid", t);
  Rt(android)->SetSizeDelta(line);
  mini->goAndroid = android;
  mini->txtAndroid = Label("txtAndroid", android->transform(), "0", 14, line);
  // Taking the texts out of pointer hits leaves the background image as the badge's one target for
  // drags and taps.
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
  // Hidden only after the references are filled in. The page starts closed.
  go->SetActive(false);
  return info;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Full panel and bottom panel

engine::Toggle* MakeToggle(const std::string& name, engine::Transform* parent, const std::string& caption, bool on) {
  GameObject* go = Node(name, parent);
  Rt(go)->SetSizeDelta({110, 48});
  auto* img = go->AddComponent<engine::Image>();
  img->sprite = "console_toggle";
  auto* tog = go->AddComponent<engine::Toggle>();
  tog->targetGraphic = img;
  // Sets the starting state without raising the change event, so building the tree triggers no
  // toggle handler.
  tog->SetIsOnWithoutNotify(on);
  Label("Label", go->transform(), caption, 16, {60, 48})->raycastTarget = false;
  return tog;
}

// Places a rectangle by a corner of its parent: anchors and pivot at `corner` (0..1 per axis).
template <typename T>
T* Place(T* c, Vector2 corner, Vector2 position) {
  // Since anchors and pivot share one corner, the position is the gap between that corner of the
  // parent and the same corner of the child. With corner {1, 1} and position {-8, -16}, the
  // child's right edge lies 8 inside the parent's right edge and its top 16 below the parent's
  // top. Size is not touched, so callers set it separately.
  RectTransform* r = Rt(c->gameObject());
  r->SetAnchors(corner, corner);
  r->SetPivot(corner);
  r->SetAnchoredPosition(position);
  return c;
}
template <typename T>
T* AtTopLeft(T* c, Vector2 position) {
  // From the top left, x grows to the right and y must be negative to go down.
  return Place(c, {0, 1}, position);
}

// One list row: the clickable background, the type icon, the message and the two columns.
GameObject* BuildRowTemplate(engine::Transform* parent) {
  GameObject* go = Node("LogView", parent);
  // The row spans its parent's width, so the size delta's 0 means full width and 60 is the row
  // height. The top pivot makes its position that of its upper edge.
  Rt(go)->SetAnchors({0, 1}, {1, 1});
  Rt(go)->SetPivot({0.5f, 1});
  Rt(go)->SetSizeDelta({0, 60});
  Rt(go)->SetAnchoredPosition({0, 0});
  auto* bg = go->AddComponent<engine::Image>();
  auto* btn = go->AddComponent<engine::Button>();
  btn->targetGraphic = bg;
  auto* view = go->AddComponent<LogView>();
  view->btnContent = btn;
  engine::Transform* t = go->transform();

  GameObject* type = Node("imgType", t);
  Rt(type)->SetSizeDelta({40, 40});
  // A 40 high icon placed 10 down is centred in the 60 high row. The two columns use the same
  // offset.
  AtTopLeft(Rt(type), {8, -10});
  view->imgType = type->AddComponent<engine::Image>();
  view->imgType->raycastTarget = false;

  // The message starts 8 after the icon (8 + 40 + 8 = 56) and ends at 816, clear of the frame
  // column at 830. That column ends at 930, and the mono column runs from 940 to 1060. Widening
  // one part means moving those to its right.
  engine::Text* content = AtTopLeft(Label("txtContent", t, "", 18, {760, 60}), {56, 0});
  content->raycastTarget = false;
  view->txtContent = content;

  GameObject* frame = Node("imgFrame", t);
  Rt(frame)->SetSizeDelta({100, 40});
  AtTopLeft(Rt(frame), {830, -10});
  view->imgFrame = frame->AddComponent<engine::Image>();
  view->txtFps = Label("txtFps", frame->transform(), "", 16, {100, 40});
  // This column and the mono one start hidden, in step with the FPS and Mono toggles, which
  // BuildBottom creates switched off.
  frame->SetActive(false);

  GameObject* mono = Node("imgMono", t);
  Rt(mono)->SetSizeDelta({120, 40});
  AtTopLeft(Rt(mono), {940, -10});
  view->imgMono = mono->AddComponent<engine::Image>();
  view->txtMono = Label("txtMono", mono->transform(), "", 16, {120, 40});
  mono->SetActive(false);

  // The template itself stays inactive, so no blank row shows in the viewport.
  go->SetActive(false);
  return go;
}

// The bar heights also set the list's insets in BuildAll, so the viewport follows when they
// change. The control offsets do not: -16 centres a 48 high control in 80, and -36 centres it in
// 120.
constexpr float kToolbarHeight = 80;
constexpr float kBottomHeight = 120;
constexpr float kDetailHeight = 360;

ConsoleAll* BuildAll(GameObject* container) {
  GameObject* go = Node("ConsoleAll", container->transform());
  Stretch(go);
  go->AddComponent<engine::Image>()->color = Color(0.1f, 0.1f, 0.1f, 0.9f);
  auto* all = go->AddComponent<ConsoleAll>();

  GameObject* bar = Node("Toolbar", go->transform());
  Rt(bar)->SetAnchors({0, 1}, {1, 1});
  Rt(bar)->SetPivot({0.5f, 1});
  Rt(bar)->SetSizeDelta({0, kToolbarHeight});
  Rt(bar)->SetAnchoredPosition({0, 0});
  engine::Transform* t = bar->transform();
  // The left-hand controls follow one another with gaps of 8: 8 + 120 + 8 = 136 for the search
  // box, 136 + 220 + 8 = 364 for the first toggle, then steps of 118 up to the Info button at 836.
  // A width change shifts every later x.
  all->btnDelete = AtTopLeft(MakeButton("btnDelete", t, "Clear"), {8, -16});

  GameObject* search = Node("iptSearch", t);
  Rt(search)->SetSizeDelta({220, 48});
  AtTopLeft(Rt(search), {136, -16});
  search->AddComponent<engine::Image>()->color = Color(0.2f, 0.2f, 0.2f, 1);
  auto* input = search->AddComponent<engine::InputField>();
  input->textComponent = Label("Text", search->transform(), "", 18, {210, 48});
  input->placeholder = Label("Placeholder", search->transform(), "Search", 18, {210, 48});
  all->iptSearch = input;

  // Each counter sits in its toggle, so it shows and hides with it.
  auto counter = [](const std::string& name, engine::Toggle* tog) {
    // The number takes no pointer hits, so a tap on it reaches the toggle's image below.
    engine::Text* txt = Label(name, tog->transform(), "0", 16, {50, 48});
    Rt(txt->gameObject())->SetAnchoredPosition({30, 0});
    txt->raycastTarget = false;
    return txt;
  };
  all->togLog = AtTopLeft(MakeToggle("togLog", t, "Log", true), {364, -16});
  all->txtLogNum = counter("txtLogNum", all->togLog.get());
  all->togWarring = AtTopLeft(MakeToggle("togWarring", t, "Warn", true), {482, -16});
  all->txtWarringNum = counter("txtWarringNum", all->togWarring.get());
  all->togError = AtTopLeft(MakeToggle("togError", t, "Error", true), {600, -16});
  all->txtErrorNum = counter("txtErrorNum", all->togError.get());
  all->togAndroid = AtTopLeft(MakeToggle("togAndroid", t, "Android", true), {718, -16});
  all->txtAndroidNum = counter("txtAndroidNum", all->togAndroid.get());
  all->togAndroid->gameObject()->SetActive(false);  // shown when the console takes Android lines
  all->btnInfo = AtTopLeft(MakeButton("btnInfo", t, "Info"), {836, -16});
  // These two hang from the right corner and keep their distance to that edge when the panel's
  // width changes. The offset of -136 is the Close button's 120 plus a gap of 8 on each side.
  all->btnSelect = Place(MakeButton("btnSelect", t, "Go to"), {1, 1}, {-136, -16});
  all->btnClose = Place(MakeButton("btnClose", t, "Close"), {1, 1}, {-8, -16});

  // The list: a scroll view whose own rectangle is the viewport, between the toolbar and the
  // bottom bar.
  GameObject* views = Node("Views", go->transform());
  Rt(views)->SetAnchors({0, 0}, {1, 1});
  // The insets keep the list clear of both bars. In a panel 1000 high the viewport runs from 120
  // to 920 above the bottom, which is 800 high.
  Rt(views)->SetOffsetMin({0, kBottomHeight});
  Rt(views)->SetOffsetMax({0, -kToolbarHeight});
  auto* scroll = views->AddComponent<ScrollRectMini>();
  GameObject* content = Node("Content", views->transform());
  // The content hangs from the viewport's top edge at full width and starts with no height. With
  // its pivot at the top, added height extends it downwards.
  Rt(content)->SetAnchors({0, 1}, {1, 1});
  Rt(content)->SetPivot({0.5f, 1});
  Rt(content)->SetSizeDelta({0, 0});
  Rt(content)->SetAnchoredPosition({0, 0});
  scroll->content = Rt(content);
  scroll->horizontal = false;
  scroll->vertical = true;
  auto* list = views->AddComponent<LoopListMini>();
  list->loopType = LoopType::UpToBottom;
  list->offset = 0;
  // The template is a child of the viewport, not of Content, so it does not count among the
  // content's children.
  list->item = BuildRowTemplate(views->transform());
  all->scrollRect = scroll;
  all->loopListMini = list;

  go->SetActive(false);
  return all;
}

ConsoleBottom* BuildBottom(GameObject* container, GameObject* root) {
  GameObject* go = Node("ConsoleBottom", container->transform());
  Rt(go)->SetAnchors({0, 0}, {1, 0});
  Rt(go)->SetPivot({0.5f, 0});
  Rt(go)->SetSizeDelta({0, kBottomHeight});
  Rt(go)->SetAnchoredPosition({0, 0});
  go->AddComponent<engine::Image>()->color = Color(0.15f, 0.15f, 0.15f, 0.95f);
  auto* bottom = go->AddComponent<ConsoleBottom>();
  // The bar needs both its own rectangle and that of the container it shares with the full panel.
  bottom->rect = Rt(go);
  bottom->parentRect = Rt(container);
  engine::Transform* t = go->transform();
  bottom->togFps = AtTopLeft(MakeToggle("togFps", t, "FPS", false), {8, -36});
  bottom->togMono = AtTopLeft(MakeToggle("togMono", t, "Mono", false), {126, -36});

  // Handles: resize the console from the bar, move it by the bar; a tap restores it.
  GameObject* ext = Node("BottomExt", t);
  Rt(ext)->SetSizeDelta({120, 48});
  AtTopLeft(Rt(ext), {500, -36});
  ext->AddComponent<engine::Image>()->sprite = "console_resize";
  auto* extHandle = ext->AddComponent<BottomExt>();
  // The resize handle is given the container as both rect and moveRect, and only extRect is the
  // handle itself.
  extHandle->rect = Rt(container);
  extHandle->extRect = Rt(ext);
  extHandle->moveRect = Rt(container);
  GameObject* move = Node("BottomMove", t);
  Rt(move)->SetSizeDelta({120, 48});
  AtTopLeft(Rt(move), {640, -36});
  move->AddComponent<engine::Image>()->sprite = "console_move";
  auto* moveHandle = move->AddComponent<BottomMove>();
  // Unlike the resize handle, this one takes the root's rectangle as rect, while moveRect is still
  // the container. Dragging therefore concerns the list and the bar together.
  moveHandle->rect = Rt(root);
  moveHandle->startRect = Rt(move);
  moveHandle->moveRect = Rt(container);

  // The detail area sits on top of the bar.
  GameObject* full = Node("LogFull", t);
  // Anchored to the bar's top edge with its pivot at the bottom, the area extends upwards over the
  // list. It covers the band from 120 to 480 above the panel's bottom.
  Rt(full)->SetAnchors({0, 1}, {1, 1});
  Rt(full)->SetPivot({0.5f, 0});
  Rt(full)->SetSizeDelta({0, kDetailHeight});
  Rt(full)->SetAnchoredPosition({0, 0});
  full->AddComponent<engine::Image>()->color = Color(0.12f, 0.12f, 0.12f, 0.98f);
  bottom->goLogFull = full;
  bottom->rectLogFull = Rt(full);
  engine::Transform* f = full->transform();
  GameObject* icon = Node("imgLogType", f);
  Rt(icon)->SetSizeDelta({40, 40});
  AtTopLeft(Rt(icon), {8, -8});
  bottom->imgLogType = icon->AddComponent<engine::Image>();
  // The text ends 258 below the top, and the line of figures starts at 270. The figures' x offsets
  // follow from their widths, for example 260 + 120 = 380.
  bottom->txtContent = AtTopLeft(Label("txtContent", f, "", 18, {1000, 250}), {56, -8});
  bottom->txtScene = AtTopLeft(Label("txtScene", f, "", 14, {200, 24}), {56, -270});
  bottom->txtTime = AtTopLeft(Label("txtTime", f, "", 14, {120, 24}), {260, -270});
  bottom->txtFps = AtTopLeft(Label("txtFps", f, "", 14, {120, 24}), {380, -270});
  bottom->txtMono = AtTopLeft(Label("txtMono", f, "", 14, {120, 24}), {500, -270});
  // LogDetail refers to the same text object as the bottom panel, not to a second one.
  full->AddComponent<LogDetail>()->txtDetail = bottom->txtContent;
  full->SetActive(false);
  // Copy and close stay on the bar: the last opened entry can be copied after closing.
  bottom->btnCopy = AtTopLeft(MakeButton("btnCopy", t, "Copy"), {780, -36});
  bottom->btnClose = AtTopLeft(MakeButton("btnClose", t, "Close"), {920, -36});

  go->SetActive(false);
  return bottom;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Root

RuntimeConsole* BuildConsoleScene(const ConsoleSceneOptions& options) {
  // Must be created before the first component and live until the return: it holds back Awake, so
  // each component finds the references assigned below already in place.
  engine::AwakeScope defer;
  GameObject* root = Node(options.objectName, nullptr);
  auto* canvas = root->AddComponent<engine::Canvas>();
  canvas->sortingOrder = 1000;  // over the game's own canvases
  auto* console = root->AddComponent<RuntimeConsole>();
  // LogMgr's constructor reads this flag from the root to decide on the Android bridge, so it has
  // to be set before a collector is made.
  console->receiveAndroidLog = options.receiveAndroidLog;
  console->notchSupport = options.notchSupport;
  console->spriteLog = "console_log";
  console->spriteWarring = "console_warring";
  console->spriteError = "console_error";
  console->spriteAndroid = "console_android";

  // Panels first, the badge and the page above them. The panels share one container, which
  // the bottom bar keeps clear of the unsafe top band and the handles resize and move.
  GameObject* panels = Node("ConsolePanels", root->transform());
  Stretch(panels);
  // The pivot at the middle of the top edge keeps that edge in place when the container's height
  // changes.
  Rt(panels)->SetPivot({0.5f, 1});
  // Siblings created later are drawn over earlier ones, so the bottom panel and its detail area,
  // built second, cover the list.
  ConsoleAll* all = BuildAll(panels);
  ConsoleBottom* bottom = BuildBottom(panels, root);
  bottom->consoleAll = all;
  console->consoleAll = all;
  console->consoleBottom = bottom;
  ConsoleMini* mini = BuildMini(root);
  // BuildMini leaves the canvas reference unset, so it has to be filled in here before the badge
  // wakes.
  mini->canvas = canvas;
  console->consoleMini = mini;
  console->consoleInfo = BuildInfo(root);
  return console;
}

}  // namespace console
