// The update prompt: building it from its template, its panels and controls per kind, the store
// page, stacking, and templates that cannot be used.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Prefab.h"
#include "update/UpdateFixture.h"

namespace update_test {
namespace {

constexpr const char* kGooglePlayLink = "https://play.google.com/store/apps/details?id=com.tessaro.brightmere";

class UpdatePromptTest : public UpdateFixture {
 protected:
  static size_t UrlCount() { return engine::Application::openedUrls().size(); }
  static std::vector<std::string> UrlsSince(size_t n) {
    const auto& all = engine::Application::openedUrls();
    return {all.begin() + static_cast<std::ptrdiff_t>(n), all.end()};
  }
  static UI_EM_Update* OnlyPrompt() {
    std::vector<UI_EM_Update*> p = Prompts();
    return p.size() == 1 ? p[0] : nullptr;
  }
};

TEST_F(UpdatePromptTest, OptionalPromptOpensStoreThenGoesOnOnceAndCloses) {
  Reports reports;
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::skip, reports.callback());
  UI_EM_Update* prompt = OnlyPrompt();
  ASSERT_NE(prompt, nullptr);
  engine::Ref<engine::GameObject> promptObject(prompt->gameObject());
  EXPECT_TRUE(reports.values.empty());

  size_t urls = UrlCount();
  Tap(prompt, "Content_App/btn_Update");
  Tap(prompt, "Content_App/btn_Update");
  EXPECT_EQ(UrlsSince(urls), (std::vector<std::string>{kGooglePlayLink, kGooglePlayLink}));
  EXPECT_TRUE(logs->Contains(std::string("Application.OpenURL: ") + kGooglePlayLink));
  Step();
  EXPECT_TRUE(promptObject);
  EXPECT_TRUE(reports.values.empty());

  // Both later controls in the same frame: the start-up goes on once.
  Tap(prompt, "Content_App/btn_LateGame");
  Tap(prompt, "Content_App/btn_Late");
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  Step();
  EXPECT_FALSE(promptObject);
  EXPECT_TRUE(Prompts().empty());
  EXPECT_EQ(reports.values, std::vector<bool>{false});
}

TEST_F(UpdatePromptTest, ForcedPromptHidesLaterControlsAndNeverCallsBack) {
  Reports reports;
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, reports.callback());
  UI_EM_Update* prompt = OnlyPrompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(Shown(prompt, "Content_App"));
  EXPECT_FALSE(Shown(prompt, "Content_Res"));
  EXPECT_FALSE(Shown(prompt, "Content_App/btn_LateGame"));
  EXPECT_FALSE(Shown(prompt, "Content_App/btn_Late"));
  EXPECT_TRUE(Shown(prompt, "Content_App/txt_Force"));
  EXPECT_TRUE(Shown(prompt, "Content_App/btn_Update"));

  size_t urls = UrlCount();
  for (int i = 0; i < 3; ++i) {
    Tap(prompt, "Content_App/btn_Update");
    Step();
  }
  EXPECT_EQ(UrlsSince(urls), std::vector<std::string>(3, kGooglePlayLink));
  EXPECT_EQ(OnlyPrompt(), prompt);
  EXPECT_TRUE(reports.values.empty());
}

TEST_F(UpdatePromptTest, StoreLinkFollowsThePlatformInformation) {
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr);
  UI_EM_Update* prompt = OnlyPrompt();
  ASSERT_NE(prompt, nullptr);
  struct Case {
    PlatformType platform;
    std::optional<std::string> storeName, nowLink;
    std::vector<std::string> opened;
  };
  const std::string googlePlay = *PlatformManager::Instance()->GetPlatformStoreLink();
  const Case cases[] = {
      {PlatformType::GooglePlay, std::nullopt, std::nullopt, {kGooglePlayLink}},
      {PlatformType::GooglePlay, "Android", "https://example.org/ignored", {kGooglePlayLink}},
      {PlatformType::GooglePlay, "Huawei", "https://store.example.org/app", {"https://store.example.org/app"}},
      // An override without a link opens nothing; so does a platform without a store.
      {PlatformType::GooglePlay, "Huawei", std::nullopt, {}},
      {static_cast<PlatformType>(7), std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SetPlatform(c.platform);
    PlatformManager::storeName = c.storeName;
    PlatformManager::nowLink = c.nowLink;
    size_t urls = UrlCount();
    Tap(prompt, "Content_App/btn_Update");
    EXPECT_EQ(UrlsSince(urls), c.opened) << c.storeName.value_or("<none>");
  }
  PlatformManager::storeName.reset();
  PlatformManager::nowLink.reset();
  SetPlatform(PlatformType::Amazon);
  size_t urls = UrlCount();
  Tap(prompt, "Content_App/btn_Update");
  EXPECT_EQ(UrlsSince(urls), std::vector<std::string>{*PlatformManager::Instance()->GetPlatformStoreLink()});
  EXPECT_NE(UrlsSince(urls)[0], googlePlay);
  EXPECT_EQ(googlePlay, kGooglePlayLink);
}

TEST_F(UpdatePromptTest, TwoPromptsStackOnTheFirstCanvas) {
  auto* second = engine::GameObject::CreateWith<engine::RectTransform>("SecondCanvas");
  second->AddComponent<engine::Canvas>();
  auto* hud = engine::GameObject::CreateWith<engine::RectTransform>("Hud");
  hud->transform()->SetParent(canvas->transform());

  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::skip, nullptr);
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr);
  std::vector<UI_EM_Update*> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  engine::Transform* parent = canvas->transform();
  EXPECT_EQ(prompts[0]->transform()->parent(), parent);
  EXPECT_EQ(prompts[1]->transform()->parent(), parent);
  EXPECT_EQ(hud->transform()->GetSiblingIndex(), 0);
  EXPECT_EQ(prompts[0]->transform()->GetSiblingIndex(), 1);
  EXPECT_EQ(prompts[1]->transform()->GetSiblingIndex(), 2);
  EXPECT_EQ(second->transform()->childCount(), 0);
  // The prompt stretches over its canvas, keeping its local placement.
  auto* rt = dynamic_cast<engine::RectTransform*>(prompts[1]->transform());
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->rect().width, dynamic_cast<engine::RectTransform*>(parent)->rect().width);

  // Closing the lower, optional one leaves the forced one on top.
  Tap(prompts[0], "Content_App/btn_Late");
  Step();
  ASSERT_EQ(Prompts().size(), 1u);
  EXPECT_EQ(Prompts()[0], prompts[1]);
}

TEST_F(UpdatePromptTest, WithoutActiveCanvasThePromptStaysAtTheTop) {
  canvas->SetActive(false);
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr);
  UI_EM_Update* prompt = OnlyPrompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->transform()->parent(), nullptr);
  EXPECT_EQ(canvas->transform()->childCount(), 0);
}

struct ReportCase {
  EUpdateType type;
  EUpdatePackageType subType;
  std::vector<bool> reported;  // at once
  bool storeWired;
  bool laterWired;
};

TEST_F(UpdatePromptTest, WiringAndReportsByKind) {
  const ReportCase cases[] = {
      {EUpdateType::App, EUpdatePackageType::force, {}, true, false},
      {EUpdateType::App, EUpdatePackageType::skip, {}, true, true},
      {EUpdateType::App, EUpdatePackageType::ignore, {false}, false, false},
      {EUpdateType::Res, EUpdatePackageType::force, {true}, false, false},
      {EUpdateType::Res, EUpdatePackageType::skip, {}, false, false},
      {EUpdateType::Res, EUpdatePackageType::ignore, {false}, false, false},
      {EUpdateType::Count, EUpdatePackageType::force, {}, false, false},
      {EUpdateType::Count, EUpdatePackageType::ignore, {}, false, false},
      {static_cast<EUpdateType>(9), EUpdatePackageType::skip, {}, false, false},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(std::string(update::NameOf(c.type)) + "/" + update::NameOf(c.subType));
    Reports reports;
    UpdatePackageManager::ShowUpdateUI(c.type, c.subType, reports.callback());
    EXPECT_EQ(reports.values, c.reported);
    UI_EM_Update* prompt = Prompts().back();
    EXPECT_EQ(prompt->onComplete.listenerCount(), c.storeWired ? 1 : 0);
    EXPECT_EQ(prompt->onOpenGame.listenerCount(), c.laterWired ? 1 : 0);
    size_t urls = UrlCount();
    prompt->OnUpdateGame();
    EXPECT_EQ(UrlCount(), urls + (c.storeWired ? 1 : 0));
    prompt->OnLateGame();
    EXPECT_EQ(reports.values.size(), c.reported.size() + (c.laterWired ? 1 : 0));
    Step();
  }
  EXPECT_TRUE(Prompts().empty());
}

struct SetupCase {
  EUpdateType type;
  EUpdatePackageType subType;
  bool app, res, appLater, appForce, resLater, resForce;
};

TEST_F(UpdatePromptTest, SetupShowsPanelAndControlsOfTheKind) {
  // Starting from everything shown, so each flag shows what Setup chose.
  const SetupCase cases[] = {
      {EUpdateType::App, EUpdatePackageType::force, true, false, false, true, true, true},
      {EUpdateType::App, EUpdatePackageType::skip, true, false, true, false, true, true},
      {EUpdateType::App, EUpdatePackageType::ignore, true, false, true, false, true, true},
      {EUpdateType::Res, EUpdatePackageType::force, false, true, true, true, false, true},
      {EUpdateType::Res, EUpdatePackageType::skip, false, true, true, true, true, false},
      {EUpdateType::Count, EUpdatePackageType::force, true, true, true, true, true, true},
  };
  engine::Prefab prefab = engine::Prefab::Parse(templateText, "UI_EM_Update");
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(std::string(update::NameOf(c.type)) + "/" + update::NameOf(c.subType));
    engine::GameObject* go = prefab.Instantiate(canvas->transform());
    auto* ui = go->GetComponent<UI_EM_Update>();
    ASSERT_NE(ui, nullptr);
    for (auto* field : {&ui->obj_LateGame, &ui->obj_Late, &ui->obj_Force, &ui->obj_res_LateGame, &ui->obj_res_Late,
                        &ui->obj_res_Force})
      (*field)->SetActive(true);
    for (auto& panel : ui->Contents) panel->SetActive(true);
    ui->Setup(c.type, c.subType);
    EXPECT_EQ(ui->Contents[0]->activeSelf(), c.app);
    EXPECT_EQ(ui->Contents[1]->activeSelf(), c.res);
    EXPECT_EQ(ui->obj_LateGame->activeSelf(), c.appLater);
    EXPECT_EQ(ui->obj_Late->activeSelf(), c.appLater);
    EXPECT_EQ(ui->obj_Force->activeSelf(), c.appForce);
    EXPECT_EQ(ui->obj_res_LateGame->activeSelf(), c.resLater);
    EXPECT_EQ(ui->obj_res_Late->activeSelf(), c.resLater);
    EXPECT_EQ(ui->obj_res_Force->activeSelf(), c.resForce);
    engine->DestroyImmediate(go);
  }
}

TEST_F(UpdatePromptTest, SetDateSwitchesTheApplicationPanelOnly) {
  engine::GameObject* go = engine::Prefab::Parse(templateText, "UI_EM_Update").Instantiate(canvas->transform());
  auto* ui = go->GetComponent<UI_EM_Update>();
  ui->obj_res_Force->SetActive(true);
  ui->SetDate(true);
  EXPECT_FALSE(ui->obj_LateGame->activeSelf());
  EXPECT_FALSE(ui->obj_Late->activeSelf());
  EXPECT_TRUE(ui->obj_Force->activeSelf());
  ui->SetDate(false);
  EXPECT_TRUE(ui->obj_LateGame->activeSelf());
  EXPECT_TRUE(ui->obj_Late->activeSelf());
  EXPECT_FALSE(ui->obj_Force->activeSelf());
  EXPECT_TRUE(ui->obj_res_Force->activeSelf());
}

TEST_F(UpdatePromptTest, ControlsWithoutSubscribers) {
  engine::GameObject* go = engine::Prefab::Parse(templateText, "UI_EM_Update").Instantiate(canvas->transform());
  auto* ui = go->GetComponent<UI_EM_Update>();
  ui->Setup(EUpdateType::App, EUpdatePackageType::skip);
  size_t urls = UrlCount();
  Tap(ui, "Content_App/btn_Update");
  Step();
  EXPECT_EQ(UrlCount(), urls);
  EXPECT_EQ(OnlyPrompt(), ui);
  Tap(ui, "Content_App/btn_Late");
  Step();
  EXPECT_TRUE(Prompts().empty());
}

TEST_F(UpdatePromptTest, SubscribersRunInOrderAndCanBeRemoved) {
  engine::GameObject* go = engine::Prefab::Parse(templateText, "UI_EM_Update").Instantiate(canvas->transform());
  auto* ui = go->GetComponent<UI_EM_Update>();
  std::vector<int> order;
  ui->onOpenGame.AddListener([&] { order.push_back(1); });
  auto second = ui->onOpenGame.AddListener([&] { order.push_back(2); });
  ui->onOpenGame.AddListener([&] {
    order.push_back(3);
    // The prompt is still there while the event runs.
    EXPECT_FALSE(go->IsDestroyPending());
  });
  EXPECT_TRUE(ui->onOpenGame.RemoveListener(second));
  ui->OnLateGame();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_TRUE(go->IsDestroyPending());
}

TEST_F(UpdatePromptTest, MissingTemplateReportsFalse) {
  RemoveTemplate();
  for (auto sub : {EUpdatePackageType::force, EUpdatePackageType::skip}) {
    Reports reports;
    UpdatePackageManager::ShowUpdateUI(EUpdateType::App, sub, reports.callback());
    EXPECT_EQ(reports.values, std::vector<bool>{false});
  }
  EXPECT_NO_THROW(UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr));
  EXPECT_TRUE(Prompts().empty());
  EXPECT_EQ(canvas->transform()->childCount(), 0);
}

// Templates that cannot make a prompt: the error names what is missing, nothing stays in the scene.
struct BadTemplate {
  const char* name;
  const char* text;
  const char* message;
};

const char* const kPanels = R"("Contents": [{"ref": "a"}, {"ref": "b"}])";

TEST_F(UpdatePromptTest, UnusableTemplatesRaiseAndLeaveNothing) {
  const std::string fields =
      std::string(R"("obj_LateGame": {"ref": "x"}, "obj_Late": {"ref": "x"}, "obj_Force": {"ref": "x"})");
  const std::string children =
      R"("children": [{"name": "A", "id": "a"}, {"name": "B", "id": "b"}, {"name": "X", "id": "x"}])";
  auto doc = [&](const std::string& componentFields) {
    return R"({"root": {"name": "UI_EM_Update", "components": [{"type": "UI_EM_Update", "fields": {)" +
           componentFields + "}}], " + children + "}}";
  };
  struct Case {
    std::string name, text, message;
  };
  const Case cases[] = {
      {"no_component", R"({"root": {"name": "UI_EM_Update", "children": [{"name": "Panel"}]}})",
       "UI_EM_Update: the update prompt template carries no UI_EM_Update component"},
      {"no_panels", doc(fields), "UI_EM_Update: 'Contents' holds 0 panels, 2 are needed"},
      {"one_panel", doc(R"("Contents": [{"ref": "a"}], )" + fields),
       "UI_EM_Update: 'Contents' holds 1 panels, 2 are needed"},
      {"null_panel", doc(R"("Contents": [{"ref": "a"}, null], )" + fields),
       "UI_EM_Update: field 'Contents[1]' is not set"},
      {"no_force", doc(std::string(kPanels) + R"(, "obj_LateGame": {"ref": "x"}, "obj_Late": {"ref": "x"})"),
       "UI_EM_Update: field 'obj_Force' is not set"},
      {"no_late", doc(std::string(kPanels) + R"(, "obj_LateGame": {"ref": "x"}, "obj_Force": {"ref": "x"})"),
       "UI_EM_Update: field 'obj_Late' is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    templateText = c.text;
    size_t roots = engine->roots().size();
    try {
      UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const update::UpdateUIError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(engine->roots().size(), roots);
    EXPECT_EQ(canvas->transform()->childCount(), 0);
    EXPECT_TRUE(Prompts().empty());
  }
  // The application fields are enough for an application prompt; a resource prompt needs its own.
  templateText = doc(std::string(kPanels) + ", " + fields);
  EXPECT_NO_THROW(UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::skip, nullptr));
  try {
    UpdatePackageManager::ShowUpdateUI(EUpdateType::Res, EUpdatePackageType::force, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const update::UpdateUIError& e) {
    EXPECT_EQ(std::string(e.what()), "UI_EM_Update: field 'obj_res_LateGame' is not set");
  }
  EXPECT_EQ(Prompts().size(), 1u);
  // A template that is no prefab at all raises the prefab error.
  templateText = "{\"root\": 5}";
  EXPECT_THROW(UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr),
               engine::PrefabError);
}

TEST_F(UpdatePromptTest, SampleTemplateCarriesThePromptComponent) {
  const engine::ComponentType* type = engine::ComponentRegistry::Instance().Find("UI_EM_Update");
  ASSERT_NE(type, nullptr);
  for (const char* field : {"onComplete", "onOpenGame", "Contents", "obj_LateGame", "obj_Late", "obj_Force",
                            "obj_res_LateGame", "obj_res_Late", "obj_res_Force"})
    EXPECT_NE(engine::ComponentRegistry::Instance().FindField(*type, field), nullptr) << field;
  for (const char* method : {"OnUpdateGame", "OnLateGame"})
    EXPECT_NE(engine::ComponentRegistry::Instance().FindMethod(*type, method), nullptr) << method;

  engine::GameObject* go = engine::Prefab::Parse(templateText, "UI_EM_Update").Instantiate(canvas->transform());
  auto* ui = go->GetComponent<UI_EM_Update>();
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(ui->Contents.size(), 2u);
  EXPECT_EQ(ui->Contents[0]->name, "Content_App");
  EXPECT_EQ(ui->Contents[1]->name, "Content_Res");
  EXPECT_EQ(ui->obj_Force.get(), Child(ui, "Content_App/txt_Force"));
  EXPECT_EQ(ui->obj_res_Late.get(), Child(ui, "Content_Res/btn_Late"));
  // The resource panel's controls are bound to the same handlers.
  ui->Setup(EUpdateType::Res, EUpdatePackageType::skip);
  int updates = 0;
  ui->onComplete.AddListener([&] { ++updates; });
  Tap(ui, "Content_Res/btn_Update");
  EXPECT_EQ(updates, 1);
  Tap(ui, "Content_Res/btn_LateGame");
  EXPECT_TRUE(go->IsDestroyPending());
}

}  // namespace
}  // namespace update_test
