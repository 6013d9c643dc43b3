// UpdatePackageManager: the application version gate. Once per start it reads the update
// configuration from the remote configuration (or, offline, the copy stored last time), decides
// whether this application version must be updated ("force"), may be updated ("skip") or needs
// nothing ("ignore") on the store platform of the build, and shows the update prompt.
//
//   update::UpdatePackageManager::CheckAppVersion(remoteConfig, [](bool stop) {
//     if (!stop) GoOnWithStartUp();   // false: go on; true: a forced prompt is up, stop here
//   }, /*useLocal=*/false);
//
// With an optional update the prompt reports false later, when the player chooses to go on; if
// the player takes the update instead nothing is reported. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update/EUpdateType.h"
#include "update/UpdatePackageRemoteData.h"

namespace update {

class UpdatePackageManager {
 public:
  using RemoteData = std::map<std::string, std::string>;
  using CheckCallback = std::function<void(bool)>;
  using UtcClock = std::chrono::system_clock::time_point (*)();
  // Told when a prompt cannot be shown because its template cannot be loaded: the kind asked for
  // and the cause.
  using PromptUnavailableListener = std::function<void(EUpdatePackageType subType, const std::string& cause)>;

  // Remote configuration keys of the application and resource update configurations.
  static constexpr const char* kForceUpdateConfigKey = "KEY_FORCE_UPDATE_CONFIG";
  static constexpr const char* kForceResUpdateConfigKey = "KEY_FORCE_RES_UPDATE_CONFIG";
  // Preference keys: the day stamp of the last decision, the last configuration received.
  static constexpr const char* kCheckDateKey = "update_check_date";
  static constexpr const char* kCheckDataKey = "update_check_data";
  // Content address of the update prompt's template.
  static constexpr const char* kUpdateUIAddress =
      "Assets/Bundles/UI/1FuncApp/1_16_LoginUpdate/Prefab/UI_EM_Update.prefab";

  UpdatePackageManager() = default;

  // Runs the application update check: with useLocal false on the configuration in remoteData,
  // with useLocal true (offline) on the stored one. Reports through onCheckUpdateApp; never
  // throws, not even when onCheckUpdateApp does (its error ends the check).
  static void CheckAppVersion(std::shared_ptr<const RemoteData> remoteData, CheckCallback onCheckUpdateApp,
                              bool useLocal);
  // Runs the resource update check on "KEY_FORCE_RES_UPDATE_CONFIG"; never throws (nor passes on
  // an error of onCheckUpdateRes). Stores and
  // logs nothing.
  static void CheckResVersion(std::shared_ptr<const RemoteData> remoteData, CheckCallback onCheckUpdateRes);

  // The kind for this application version and store platform under the configuration parsed
  // last. Throws when the lookup reaches a null version entry or must read an application
  // version that is not a dotted version of 2 to 4 numbers.
  static EUpdatePackageType GetUpdateType();
  // "ignore", "force", "skip" (exact, case-sensitive); anything else or none is ignore.
  static EUpdatePackageType ParseUpdateType(const std::optional<std::string>& type);

  // Today's day stamp: UTC year * 366 + UTC day of the year (1 to 366).
  static int GetDayOfYear();
  static bool IsUpdateCheckedToday();
  // Stores today's day stamp under "update_check_date" and saves the preferences.
  static void SetUpdateCheckedToday();
  // The stored "update_check_data"; empty when never stored.
  static std::string GetForceUpdateDate();
  // Stores data under "update_check_data" and saves the preferences.
  static void SetForceUpdateDate(const std::string& data);

  // The configuration parsed last (null before the first check that reached parsing).
  static const std::shared_ptr<update::UpdatePackageRemoteData>& UpdatePackageRemoteData() {
    return mUpdatePackageRemoteData;
  }

  // Builds the update prompt from its template, puts it on top of the first active canvas and
  // wires its controls for the kind (see UI_EM_Update). Throws when the template carries no
  // usable UI_EM_Update; a missing template reports false to onCheckUpdate instead (and tells the
  // prompt-unavailable listener why).
  static void ShowUpdateUI(EUpdateType type, EUpdatePackageType subType, CheckCallback onCheckUpdate);

  // The UTC clock the day stamp reads (tests pin a day); null restores the system clock.
  static void SetUtcClock(UtcClock clock);
  // Who is told when a prompt cannot be shown (a forced update then holds the start with no
  // prompt on screen); empty: nobody.
  static void SetPromptUnavailableListener(PromptUnavailableListener listener);

 private:
  static std::shared_ptr<update::UpdatePackageRemoteData> mUpdatePackageRemoteData;
  static UtcClock utcClock_;
  static PromptUnavailableListener promptUnavailable_;
};

// Day stamp of a UTC time point: year * 366 + day of the year.
int DayStampOf(std::chrono::system_clock::time_point utc);

// The major.minor key of a dotted version of 2 to 4 non-negative decimal numbers that fit in 32
// bits ("1.04.2" gives "1.4"). Throws std::invalid_argument for any other text.
std::string MajorMinorKey(std::string_view version);

}  // namespace update
