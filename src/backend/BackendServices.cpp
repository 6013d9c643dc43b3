// BackendManager: server time, remote configuration and loading-step events.
#include <chrono>
#include <climits>
#include <cstdint>

#include <fmt/format.h>

#include "backend/BackendManager.h"
#include "platform/engine/Debug.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/service/BackendClient.h"

using engine::Debug;
using service::BackendClient;

namespace {

bool IsParseSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A 32-bit signed decimal: surrounding white space and one leading sign allowed, nothing else.
std::optional<int> ParseInt32(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsParseSpace(text[b])) ++b;
  while (e > b && IsParseSpace(text[e - 1])) --e;
  bool negative = false;
  if (b < e && (text[b] == '+' || text[b] == '-')) negative = text[b++] == '-';
  if (b == e) return std::nullopt;
  int64_t value = 0;
  for (size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// The general date-and-time text of the invariant culture: "12/30/2026 06:24:42".
std::string GeneralDateTime(service::DateTime t) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> tod{secs - day};
  return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

}  // namespace

void BackendManager::TrackLoadEvent(const std::optional<std::string>& subEventName) {
  if (!IsLoggedIn) return;
  service::WriteEventRequest request;
  request.EventName = "LoadingStep";
  request.Body = {{"SubName", subEventName ? nlohmann::json(*subEventName) : nlohmann::json()}};
  std::string name = subEventName.value_or("");
  BackendClient::WritePlayerEvent(
      request,
      [name](const service::WriteEventResponse&) { Debug::Log("[BackendAnalytics] TrackLoadEvent Success:" + name); },
      [](const service::ServiceError& error) { Debug::LogError(error.GenerateErrorReport()); });
}

void BackendManager::GetRemoteConfig(std::function<void(std::shared_ptr<StringMap>)> callback) {
  if (!IsLoggedIn) {
    if (callback) callback(nullptr);
    Debug::Log("GetRemoteConfig failed : IsLoggedIn = false");
    return;
  }
  Debug::Log("[AppUpdate] GetRemoteConfig start");
  BackendClient::GetTitleData(
      {},
      [callback](const service::GetTitleDataResult& result) {
        if (!result.Data) {
          if (callback) callback(nullptr);
          return;
        }
        TitleData = result.Data;
        for (const auto& [key, value] : *TitleData)
          if (auto number = ParseInt32(value)) engine::PlayerPrefs::SetInt(key, *number);
        if (callback) callback(TitleData);
      },
      [callback](const service::ServiceError& error) {
        if (callback) callback(nullptr);
        Debug::LogError("GetRemoteConfig failed.");
        Debug::LogError(error.GenerateErrorReport());
      });
}

void BackendManager::GetServerTimeUtc() {
  service::RequireSignedIn(IsLoggedIn, "GetServerTimeUtc");
  BackendClient::GetTime(OnGetTimeSuccess, OnGetTimeFailed);
}

void BackendManager::OnGetTimeSuccess(const service::GetTimeResult& timeResult) {
  ServerTimeVeryfied = true;
  ServerTime = timeResult.Time;
  Debug::Log("Backend Server time: " + GeneralDateTime(ServerTime));
}

void BackendManager::OnGetTimeFailed(const service::ServiceError& error) {
  ServerTime = std::chrono::system_clock::now();
  Debug::LogError("GetServerTimeUtc failed : " + error.GenerateErrorReport());
}
