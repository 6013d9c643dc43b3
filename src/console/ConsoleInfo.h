// The console's information page: every application fact and device fact the platform reports,
// one "name : value" line each, with a text-size slider and refresh and close buttons.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Widgets.h"

namespace console {

class ConsoleInfo : public engine::Component {
 public:
  // Scene-given references.
  engine::Ref<engine::Button> btnClose, btnFresh;
  engine::Ref<engine::Text> txtAppDes, txtApp, txtSysDes, txtSys;
  engine::Ref<engine::Slider> sldSize;

  // First activation: list font size 12, slider 6 to 24 at 12 (before its listener exists, so
  // no text changes), the three handlers, then both lists.
  void Start() override;

  // Shows or hides the page; showing rebuilds both lists.
  void SetActive(bool value);
  void RefreshInfo();  // RefreshApp, then RefreshSys
  void RefreshApp();
  void RefreshSys();
  // The four texts take the value, truncated toward zero, as font size.
  void OnSldFontSize(float value);
  // Empties both lists and hides the page.
  void OnClickClose();

  // The lines a fact list becomes: "{name} : <color='#00A4FF'>{value}</color>\n" per fact.
  static std::string FormatFacts(const std::vector<std::pair<std::string, std::string>>& facts);
};

}  // namespace console
