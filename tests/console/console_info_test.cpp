// Information page: fact lines, font sizes, slider range, open, refresh and close.
#include "console/ConsoleInfo.h"

#include <gtest/gtest.h>

#include "console_test_support.h"
#include "platform/engine/Application.h"
#include "platform/engine/PointerInput.h"

using namespace console_test;
using console::ConsoleInfo;

namespace {

class ConsoleInfoTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    Build();
    info = root->consoleInfo.get();
  }
  // Opens the page and lets its first activation run.
  void OpenFirstTime() {
    info->SetActive(true);
    Step();
  }
  std::string AppText() const { return ConsoleInfo::FormatFacts(engine::Application::ApplicationFacts()); }
  ConsoleInfo* info = nullptr;
};

TEST_F(ConsoleInfoTest, FactLineFormat) {
  EXPECT_EQ(ConsoleInfo::FormatFacts({{"version", "1.0.0"}, {"名称", "游戏"}, {"empty", ""}}),
            "version : <color='#00A4FF'>1.0.0</color>\n"
            "名称 : <color='#00A4FF'>游戏</color>\n"
            "empty : <color='#00A4FF'></color>\n");
  EXPECT_EQ(ConsoleInfo::FormatFacts({}), "");
}

TEST_F(ConsoleInfoTest, FirstOpenBuildsBothListsAtSize12) {
  OpenFirstTime();
  EXPECT_EQ(info->txtApp->text, AppText());
  EXPECT_NE(info->txtApp->text.find("version : <color='#00A4FF'>1.0.0</color>\n"), std::string::npos);
  EXPECT_EQ(info->txtSys->text, ConsoleInfo::FormatFacts(engine::Application::DeviceFacts()));
  EXPECT_FALSE(info->txtSys->text.empty());
  EXPECT_EQ(info->txtApp->fontSize, 12);
  EXPECT_EQ(info->txtSys->fontSize, 12);
  // The captions keep the scene's size until the slider is first moved.
  EXPECT_EQ(info->txtAppDes->fontSize, 16);
  EXPECT_EQ(info->txtSysDes->fontSize, 16);
  EXPECT_FLOAT_EQ(info->sldSize->minValue(), 6);
  EXPECT_FLOAT_EQ(info->sldSize->maxValue(), 24);
  EXPECT_FLOAT_EQ(info->sldSize->value(), 12);
}

TEST_F(ConsoleInfoTest, SliderSetsAllFourSizesTruncated) {
  OpenFirstTime();
  struct Case {
    float value;
    int size;
  };
  const Case cases[] = {{17.9f, 17}, {6.0f, 6}, {23.99f, 23}, {30.0f, 24}, {1.0f, 6}};  // clamped by the slider
  for (const auto& c : cases) {
    info->sldSize->SetValue(c.value);
    for (auto* t : {info->txtAppDes.get(), info->txtSysDes.get(), info->txtApp.get(), info->txtSys.get()})
      EXPECT_EQ(t->fontSize, c.size) << c.value;
  }
  info->OnSldFontSize(NAN);  // no font size: nothing changes
  EXPECT_EQ(info->txtApp->fontSize, 6);
}

TEST_F(ConsoleInfoTest, CloseEmptiesAndOpenRebuilds) {
  OpenFirstTime();
  engine::PointerInput::Tap(info->btnClose->gameObject(), {10, 10});
  EXPECT_FALSE(info->gameObject()->activeSelf());
  EXPECT_EQ(info->txtApp->text, "");
  EXPECT_EQ(info->txtSys->text, "");
  info->SetActive(true);
  EXPECT_EQ(info->txtApp->text, AppText());
  EXPECT_FALSE(info->txtSys->text.empty());
}

TEST_F(ConsoleInfoTest, RefreshRebuildsFromTheCurrentFacts) {
  OpenFirstTime();
  engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
  EXPECT_EQ(info->txtApp->text.find("internetReachability : <color='#00A4FF'>NotReachable</color>"), std::string::npos);
  info->btnFresh->Press();
  EXPECT_NE(info->txtApp->text.find("internetReachability : <color='#00A4FF'>NotReachable</color>"), std::string::npos);
  EXPECT_EQ(info->txtApp->text, AppText());
  engine::Application::SetInternetReachability(engine::NetworkReachability::ReachableViaLocalAreaNetwork);
}

}  // namespace
