// Information page.
#include "console/ConsoleInfo.h"

#include <cmath>

#include <fmt/format.h>

#include "platform/engine/Application.h"
#include "platform/engine/GameObject.h"

namespace console {

// Fills two texts with the facts that engine::Application reports and lets a slider resize them
// together with their captions. Start, the refresh button and showing the page all lead to
// RefreshApp and RefreshSys, which replace the whole text.
void ConsoleInfo::Start() {
  if (txtApp) txtApp->fontSize = 12;
  if (txtSys) txtSys->fontSize = 12;
  if (sldSize) {
    sldSize->SetMinValue(6);
    sldSize->SetMaxValue(24);
    sldSize->SetValue(12);
  }
  if (btnClose) btnClose->onClick.AddListener([this] { OnClickClose(); });
  if (btnFresh) btnFresh->onClick.AddListener([this] { RefreshInfo(); });
  if (sldSize) sldSize->onValueChanged.AddListener([this](float v) { OnSldFontSize(v); });
  RefreshApp();
  RefreshSys();
}

void ConsoleInfo::SetActive(bool value) {
  gameObject()->SetActive(value);
  if (value) {
    RefreshApp();
    RefreshSys();
  }
}

void ConsoleInfo::RefreshInfo() {
  RefreshApp();
  RefreshSys();
}

std::string ConsoleInfo::FormatFacts(const std::vector<std::pair<std::string, std::string>>& facts) {
  std::string out;
  // Values go in unescaped, and an empty fact list gives an empty string.
  for (const auto& [name, value] : facts) out += fmt::format("{0} : <color='#00A4FF'>{1}</color>\n", name, value);
  return out;
}

void ConsoleInfo::RefreshApp() {
  if (txtApp) txtApp->text = FormatFacts(engine::Application::ApplicationFacts());
}

void ConsoleInfo::RefreshSys() {
  if (txtSys) txtSys->text = FormatFacts(engine::Application::DeviceFacts());
}

void ConsoleInfo::OnSldFontSize(float value) {
  // The slider keeps its value in 6 to 24; a direct call with a value no font size can hold
  // changes nothing.
  if (!(std::fabs(value) < 2147483520.0f)) return;
  // The cast is defined here: the test above turned away values beyond the int range, and NaN too,
  // since its comparison is false. 13.9 becomes 13.
  int size = static_cast<int>(value);
  for (auto* t : {txtAppDes.get(), txtSysDes.get(), txtApp.get(), txtSys.get()})
    if (t) t->fontSize = size;
}

void ConsoleInfo::OnClickClose() {
  // Emptying loses nothing, as SetActive(true) builds both lists again.
  if (txtApp) txtApp->text.clear();
  if (txtSys) txtSys->text.clear();
  gameObject()->SetActive(false);
}

}  // namespace console
