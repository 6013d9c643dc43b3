// The game-backend service client: request building, transport, answer parsing.
//
// [SECTION] time and error texts  [SECTION] answer reading  [SECTION] transport
// [SECTION] operations
#include "platform/service/BackendClient.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/JsonReader.h"
#include "platform/engine/Settings.h"
#include "platform/engine/WebRequest.h"

namespace service {

namespace {
constexpr const char* kTitleHeader = "X-Bootlayer-Title";
constexpr const char* kSessionHeader = "X-Bootlayer-Session";

struct ClientState {
  ClientSettings settings;
  // One session per account kind: the directory account's sign-in never replaces the player's.
  std::optional<std::string> sessions[2];
  std::optional<std::string>& session(Account account) { return sessions[account == Account::Player ? 0 : 1]; }
};
ClientState& State() {
  static ClientState s;
  return s;
}
}  // namespace

// [SECTION] time and error texts

std::optional<DateTime> ParseDateTime(const std::string& text) {
  // Digits exactly where the form has them: sscanf's %d would also take signs and spaces
  // ("T-1:-5:00Z").
  static constexpr char kForm[] = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < 20) return std::nullopt;
  for (size_t i = 0; i + 1 < sizeof kForm; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return std::nullopt;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  size_t pos = 19;
  int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    int digits = 0;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits)
      if (digits < 6) micros = micros * 10 + (text[pos] - '0');
    if (digits == 0) return std::nullopt;
    for (; digits < 6; ++digits) micros *= 10;
  }
  if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros};
  // The clock's nanosecond count spans about 1677 to 2262; a time outside it is no time the
  // client can hold (the conversion would overflow).
  if (t < ceil<microseconds>(DateTime::min()) || t > floor<microseconds>(DateTime::max())) return std::nullopt;
  return time_point_cast<system_clock::duration>(t);
}

std::string FormatDateTime(DateTime t) {
  using namespace std::chrono;
  auto ms = time_point_cast<milliseconds>(t);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> tod{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), tod.subseconds().count());
}

const char* NameOf(ContinentCode c) {
  switch (c) {
    case ContinentCode::AF: return "AF";
    case ContinentCode::AN: return "AN";
    case ContinentCode::AS: return "AS";
    case ContinentCode::EU: return "EU";
    case ContinentCode::NA: return "NA";
    case ContinentCode::OC: return "OC";
    case ContinentCode::SA: return "SA";
  }
  return "";
}

void RequireSignedIn(bool signedIn, const std::string& operation) {
  if (!signedIn) throw NotSignedInError("Must be signed in to call this operation (" + operation + ")");
}

std::string ServiceError::GenerateErrorReport() const {
  std::string out =
      fmt::format("{}: {}\nHTTP {} {}\nError {} {}", ApiEndpoint, ErrorMessage, HttpCode, HttpStatus, Error, ErrorName);
  for (const auto& [field, problems] : ErrorDetails) {
    out += "\n" + field + ":";
    for (size_t i = 0; i < problems.size(); ++i) out += (i ? "; " : " ") + problems[i];
  }
  return out;
}

namespace {

std::string HttpStatusText(int64_t code) {
  switch (code) {
    case 200: return "OK";
    case 400: return "BadRequest";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 405: return "MethodNotAllowed";
    case 409: return "Conflict";
    case 413: return "PayloadTooLarge";
    case 429: return "TooManyRequests";
    case 500: return "InternalServerError";
    case 502: return "BadGateway";
    case 503: return "ServiceUnavailable";
    case 504: return "GatewayTimeout";
    default: return code == 0 ? "" : fmt::format("Status{}", code);
  }
}

ServiceError ClientError(const std::string& path, ClientErrorCode code, const std::string& name, std::string message,
                         int64_t httpCode = 0) {
  ServiceError e;
  e.ApiEndpoint = path;
  e.HttpCode = static_cast<int>(httpCode);
  e.HttpStatus = HttpStatusText(httpCode);
  e.Error = static_cast<int>(code);
  e.ErrorName = name;
  e.ErrorMessage = std::move(message);
  return e;
}

// [SECTION] answer reading

// An answer that is valid JSON but not of the operation's shape.
struct BadAnswer : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const nlohmann::json& Member(const nlohmann::json& o, const char* key) {
  static const nlohmann::json null;
  if (!o.is_object()) throw BadAnswer("expected an object");
  auto it = o.find(key);
  return it == o.end() ? null : *it;
}

std::string ReqString(const nlohmann::json& o, const char* key) {
  const auto& v = Member(o, key);
  if (!v.is_string()) throw BadAnswer(fmt::format("'{}' is missing or not a text", key));
  return v.get<std::string>();
}

std::optional<std::string> OptString(const nlohmann::json& o, const char* key) {
  const auto& v = Member(o, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw BadAnswer(fmt::format("'{}' is not a text", key));
  return v.get<std::string>();
}

int64_t OptInt(const nlohmann::json& o, const char* key) {
  const auto& v = Member(o, key);
  if (v.is_null()) return 0;
  if (!v.is_number_integer()) throw BadAnswer(fmt::format("'{}' is not a whole number", key));
  return v.get<int64_t>();
}

std::optional<EntityKey> OptEntity(const nlohmann::json& o, const char* key) {
  const auto& v = Member(o, key);
  if (v.is_null()) return std::nullopt;
  return EntityKey{ReqString(v, "id"), ReqString(v, "type")};
}

std::shared_ptr<UserDataMap> ReadUserData(const nlohmann::json& o) {
  const auto& data = Member(o, "data");
  if (data.is_null()) return nullptr;
  if (!data.is_object()) throw BadAnswer("'data' is not an object");
  auto out = std::make_shared<UserDataMap>();
  for (auto it = data.begin(); it != data.end(); ++it) {
    UserDataRecord r;
    r.Value = ReqString(*it, "value");
    if (auto t = OptString(*it, "lastUpdated")) {
      auto parsed = ParseDateTime(*t);
      if (!parsed) throw BadAnswer("'lastUpdated' is not a UTC time");
      r.LastUpdated = *parsed;
    }
    if (auto p = OptString(*it, "permission")) {
      if (*p == "Public")
        r.Permission = UserDataPermission::Public;
      else if (*p == "Private")
        r.Permission = UserDataPermission::Private;
      else
        throw BadAnswer("'permission' is neither Public nor Private");
    }
    out->emplace(it.key(), std::move(r));
  }
  return out;
}

// A session token travels in a request header: visible ASCII only, so that no answer can make
// a later request impossible to build (or add a header of its own to it).
bool IsHeaderToken(const std::string& token) {
  if (token.empty()) return false;
  for (char c : token)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

LoginResult ReadLogin(const nlohmann::json& o) {
  LoginResult r;
  r.PlayerId = ReqString(o, "playerId");
  if (!IsHeaderToken(ReqString(o, "sessionToken"))) throw BadAnswer("'sessionToken' is not a valid header value");
  const auto& nc = Member(o, "newlyCreated");
  r.NewlyCreated = nc.is_boolean() && nc.get<bool>();
  const auto& et = Member(o, "entityToken");
  if (!et.is_null()) r.EntityToken = EntityTokenResponse{OptEntity(et, "entity"), OptString(et, "token").value_or("")};
  return r;
}

GetPlayerProfileResult ReadProfile(const nlohmann::json& o) {
  GetPlayerProfileResult r;
  const auto& p = Member(o, "profile");
  if (p.is_null()) return r;
  auto profile = std::make_shared<PlayerProfile>();
  profile->PlayerId = ReqString(p, "playerId");
  profile->DisplayName = OptString(p, "displayName");
  const auto& locs = Member(p, "locations");
  if (!locs.is_null()) {
    if (!locs.is_array()) throw BadAnswer("'locations' is not a list");
    profile->Locations.emplace();
    for (const auto& l : locs) {
      PlayerLocation loc;
      loc.CountryCode = OptString(l, "countryCode");
      if (loc.CountryCode &&
          (loc.CountryCode->size() != 2 || !std::isupper(static_cast<unsigned char>((*loc.CountryCode)[0])) ||
           !std::isupper(static_cast<unsigned char>((*loc.CountryCode)[1]))))
        throw BadAnswer("'countryCode' is not a two-letter code");
      if (auto c = OptString(l, "continentCode")) {
        static const ContinentCode all[] = {ContinentCode::AF, ContinentCode::AN, ContinentCode::AS, ContinentCode::EU,
                                            ContinentCode::NA, ContinentCode::OC, ContinentCode::SA};
        for (auto code : all)
          if (*c == NameOf(code)) loc.ContinentCode = code;
        if (!loc.ContinentCode) throw BadAnswer("'continentCode' is not a continent code");
      }
      profile->Locations->push_back(loc);
    }
  }
  r.PlayerProfile = std::move(profile);
  return r;
}

GetUserDataResult ReadGetUserData(const nlohmann::json& o) { return {ReadUserData(o), OptInt(o, "dataVersion")}; }
UpdateUserDataResult ReadUpdateUserData(const nlohmann::json& o) { return {OptInt(o, "dataVersion")}; }

GetTitleDataResult ReadTitleData(const nlohmann::json& o) {
  GetTitleDataResult r;
  const auto& data = Member(o, "data");
  if (data.is_null()) return r;
  if (!data.is_object()) throw BadAnswer("'data' is not an object");
  r.Data = std::make_shared<StringMap>();
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (!it->is_string()) throw BadAnswer("title data values must be texts");
    (*r.Data)[it.key()] = it->get<std::string>();
  }
  return r;
}

GetTimeResult ReadTime(const nlohmann::json& o) {
  auto t = ParseDateTime(ReqString(o, "time"));
  if (!t) throw BadAnswer("'time' is not a UTC time");
  return {*t};
}

WriteEventResponse ReadEvent(const nlohmann::json& o) { return {OptString(o, "eventId").value_or("")}; }

ExecuteFunctionResult ReadFunction(const nlohmann::json& o) {
  return {ReqString(o, "functionName"), Member(o, "functionResult")};
}

SetObjectsResponse ReadSetObjects(const nlohmann::json& o) { return {OptInt(o, "profileVersion")}; }
LinkCustomIdResult ReadLink(const nlohmann::json&) { return {}; }
UpdateUserTitleDisplayNameResult ReadDisplayName(const nlohmann::json& o) { return {ReqString(o, "displayName")}; }
AddOrUpdateContactEmailResult ReadContactEmail(const nlohmann::json&) { return {}; }

InitiateFileUploadsResponse ReadInitiate(const nlohmann::json& o) {
  InitiateFileUploadsResponse r;
  r.Entity = OptEntity(o, "entity");
  r.ProfileVersion = OptInt(o, "profileVersion");
  const auto& details = Member(o, "uploadDetails");
  if (!details.is_null() && !details.is_array()) throw BadAnswer("'uploadDetails' is not a list");
  for (const auto& d : details.is_array() ? details : nlohmann::json::array())
    r.UploadDetails.push_back({ReqString(d, "fileName"), ReqString(d, "uploadUrl")});
  return r;
}

AbortFileUploadsResponse ReadAbort(const nlohmann::json& o) {
  return {OptEntity(o, "entity"), OptInt(o, "profileVersion")};
}

FinalizeFileUploadsResponse ReadFinalize(const nlohmann::json& o) {
  FinalizeFileUploadsResponse r;
  r.Entity = OptEntity(o, "entity");
  r.ProfileVersion = OptInt(o, "profileVersion");
  const auto& m = Member(o, "metadata");
  if (!m.is_null() && !m.is_object()) throw BadAnswer("'metadata' is not an object");
  for (auto it = m.is_object() ? m.begin() : m.end(); m.is_object() && it != m.end(); ++it)
    r.Metadata[it.key()] = {ReqString(*it, "fileName"), OptInt(*it, "size")};
  return r;
}

nlohmann::json EntityJson(const EntityKey& e) { return {{"id", e.Id}, {"type", e.Type}}; }

nlohmann::json FileRequestJson(const FileUploadRequest& r) {
  nlohmann::json j = {{"entity", EntityJson(r.Entity)}, {"fileNames", r.FileNames}};
  if (r.ProfileVersion) j["profileVersion"] = *r.ProfileVersion;
  return j;
}

nlohmann::json UpdateDataJson(const UpdateUserDataRequest& r) {
  nlohmann::json j = nlohmann::json::object();
  if (r.Data) {
    nlohmann::json data = nlohmann::json::object();
    for (const auto& [k, v] : *r.Data) data[k] = v ? nlohmann::json(*v) : nlohmann::json();
    j["data"] = data;
  }
  if (r.KeysToRemove) j["keysToRemove"] = *r.KeysToRemove;
  if (r.Permission) j["permission"] = *r.Permission == UserDataPermission::Public ? "Public" : "Private";
  return j;
}

nlohmann::json GetDataJson(const GetUserDataRequest& r) {
  nlohmann::json j = {{"playerId", r.PlayerId}};
  if (r.Keys) j["keys"] = *r.Keys;
  if (r.IfChangedFromDataVersion) j["ifChangedFromDataVersion"] = *r.IfChangedFromDataVersion;
  return j;
}

// [SECTION] transport

// Runs a handler, keeping its exceptions away from the web-request loop.
template <typename Fn, typename Arg>
void Deliver(const Fn& fn, const Arg& arg) {
  if (!fn) return;
  try {
    fn(arg);
  } catch (const std::exception& e) {
    engine::Debug::LogException(e);
  }
}

void DeliverLater(ErrorCallback onError, ServiceError error) {
  auto run = [onError = std::move(onError), error = std::move(error)] { Deliver(onError, error); };
  if (auto* engine = engine::Engine::TryCurrent())
    engine->PostToMainThread(std::move(run));
  else
    run();
}

ServiceError ErrorFromAnswer(const std::string& path, const engine::WebRequest& req) {
  std::string text = req.downloadHandler() ? req.downloadHandler()->text() : std::string();
  auto j = engine::TryParseJson(text);
  const nlohmann::json* e = nullptr;
  if (j && j->is_object() && j->contains("error") && (*j)["error"].is_object()) e = &(*j)["error"];
  if (!e || !(*e).contains("code") || !(*e)["code"].is_number_integer() || !(*e).contains("message") ||
      !(*e)["message"].is_string())
    return ClientError(
        path, ClientErrorCode::InvalidResponse, "InvalidResponse",
        fmt::format("The service answered HTTP {} without a valid error description", req.responseCode()),
        req.responseCode());
  ServiceError err;
  err.ApiEndpoint = path;
  err.HttpCode = static_cast<int>(req.responseCode());
  err.HttpStatus = HttpStatusText(req.responseCode());
  err.Error = (*e)["code"].get<int>();
  err.ErrorName = e->value("name", nlohmann::json()).is_string() ? (*e)["name"].get<std::string>() : std::string();
  err.ErrorMessage = (*e)["message"].get<std::string>();
  if (e->contains("details") && (*e)["details"].is_object()) {
    for (auto it = (*e)["details"].begin(); it != (*e)["details"].end(); ++it) {
      auto& list = err.ErrorDetails[it.key()];
      if (it->is_string())
        list.push_back(it->get<std::string>());
      else if (it->is_array())
        for (const auto& p : *it)
          if (p.is_string()) list.push_back(p.get<std::string>());
    }
  }
  return err;
}

using JsonHandler = std::function<void(const nlohmann::json&)>;

void Finish(const std::string& path, const engine::WebRequest& req, const JsonHandler& onJson,
            const ErrorCallback& onError) {
  switch (req.result()) {
    case engine::WebRequestResult::Success: {
      std::string text = req.downloadHandler() ? req.downloadHandler()->text() : std::string();
      auto j = engine::TryParseJson(text);
      if (!j || !j->is_object()) {
        Deliver(onError, ClientError(path, ClientErrorCode::InvalidResponse, "InvalidResponse",
                                     "The service's answer is not a JSON object", req.responseCode()));
        return;
      }
      onJson(*j);
      return;
    }
    case engine::WebRequestResult::ProtocolError: Deliver(onError, ErrorFromAnswer(path, req)); return;
    case engine::WebRequestResult::DataProcessingError:
      // The in-memory handler refuses nothing: the answer passed its cap.
      Deliver(onError, ClientError(path, ClientErrorCode::InvalidResponse, "InvalidResponse",
                                   fmt::format("The service's answer is larger than the limit of {} bytes",
                                               BackendClient::kMaxAnswerBytes),
                                   req.responseCode()));
      return;
    default: {
      std::string message = req.error().empty() ? std::string("The request failed") : req.error();
      auto e = ClientError(path, ClientErrorCode::ConnectionError, "ConnectionError", message, req.responseCode());
      if (e.HttpStatus.empty()) e.HttpStatus = engine::NameOf(req.result());
      Deliver(onError, e);
      return;
    }
  }
}

// `session`: the account whose session the request carries; none for the sign-in.
void Send(const std::string& path, const nlohmann::json& body, std::optional<Account> session, JsonHandler onJson,
          ErrorCallback onError) {
  auto& s = State();
  if (session) RequireSignedIn(s.session(*session).has_value(), path);
  if (s.settings.Endpoint.empty() || s.settings.TitleId.empty()) {
    DeliverLater(std::move(onError), ClientError(path, ClientErrorCode::NotConfigured, "NotConfigured",
                                                 s.settings.Endpoint.empty() ? "The backend endpoint is not set"
                                                                             : "The title identifier is not set"));
    return;
  }
  std::string endpoint = s.settings.Endpoint;
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  std::shared_ptr<engine::WebRequest> req;
  std::shared_ptr<engine::WebRequestAsyncOperation> op;
  try {
    req = engine::WebRequest::PostJson(endpoint + path, body.dump());
    req->timeout = s.settings.RequestTimeoutMs / 1000.0;
    req->redirectLimit = 0;
    req->maxDownloadBytes = BackendClient::kMaxAnswerBytes;
    req->SetRequestHeader(kTitleHeader, s.settings.TitleId);
    if (session) req->SetRequestHeader(kSessionHeader, *s.session(*session));
    op = req->SendWebRequest();
  } catch (const std::exception& e) {
    // A request that cannot be built (a title that is no header value, say) fails through the
    // error handler like any other: the caller's code never sees the throw.
    DeliverLater(std::move(onError), ClientError(path, ClientErrorCode::ConnectionError, "ConnectionError",
                                                 std::string("The request could not be sent: ") + e.what()));
    return;
  }
  op->AddCompleted([req, path, onJson = std::move(onJson), onError = std::move(onError)](engine::AsyncOperation&) {
    Finish(path, *req, onJson, onError);
  });
}

// Sends an operation whose answer `read` turns into its result.
template <typename Result>
void Call(const std::string& path, const nlohmann::json& body, std::optional<Account> session,
          Result (*read)(const nlohmann::json&), ResultCallback<Result> onResult, ErrorCallback onError,
          std::function<void(const nlohmann::json&)> onRead = {}) {
  Send(
      path, body, session,
      [path, read, onResult = std::move(onResult), onError, onRead = std::move(onRead)](const nlohmann::json& j) {
        std::optional<Result> result;
        try {
          result = read(j);
        } catch (const std::exception& e) {
          Deliver(onError, ClientError(path, ClientErrorCode::InvalidResponse, "InvalidResponse",
                                       std::string("The service's answer has an unexpected form: ") + e.what(), 200));
          return;
        }
        if (onRead) onRead(j);
        Deliver(onResult, *result);
      },
      onError);
}

}  // namespace

// [SECTION] operations

ClientSettings ClientSettings::FromEngineSettings(int requestTimeoutMs) {
  ClientSettings s;
  s.TitleId = engine::Settings::GetOr("titleId", "");
  s.Endpoint = engine::Settings::GetOr("backendEndpoint", "");
  s.RequestTimeoutMs = requestTimeoutMs;
  s.PutConnectTimeoutMs = requestTimeoutMs;
  return s;
}

void BackendClient::Configure(ClientSettings settings) { State().settings = std::move(settings); }
const ClientSettings& BackendClient::settings() { return State().settings; }
bool BackendClient::IsClientLoggedIn(Account account) { return State().session(account).has_value(); }

void BackendClient::ForgetAllCredentials() {
  for (auto& session : State().sessions) session.reset();
}

void BackendClient::LoginWithCustomId(const LoginWithCustomIdRequest& r, ResultCallback<LoginResult> onResult,
                                      ErrorCallback onError, Account account) {
  Call<LoginResult>(
      "/api/auth/custom-id/sign-in", {{"customId", r.CustomId}, {"createAccount", r.CreateAccount}}, std::nullopt,
      ReadLogin, std::move(onResult), std::move(onError),
      [account](const nlohmann::json& j) { State().session(account) = j["sessionToken"].get<std::string>(); });
}

void BackendClient::GetPlayerProfile(const GetPlayerProfileRequest& r, ResultCallback<GetPlayerProfileResult> onResult,
                                     ErrorCallback onError) {
  const auto& c = r.ProfileConstraints;
  nlohmann::json body = {{"playerId", r.PlayerId},
                         {"constraints",
                          {{"showDisplayName", c.ShowDisplayName},
                           {"showLocations", c.ShowLocations},
                           {"showCreated", c.ShowCreated},
                           {"showLastLogin", c.ShowLastLogin}}}};
  Call<GetPlayerProfileResult>("/api/player/profile/get", body, Account::Player, ReadProfile, std::move(onResult),
                               std::move(onError));
}

void BackendClient::GetUserData(const GetUserDataRequest& r, ResultCallback<GetUserDataResult> onResult,
                                ErrorCallback onError, Account account) {
  Call<GetUserDataResult>("/api/player/data/get", GetDataJson(r), account, ReadGetUserData, std::move(onResult),
                          std::move(onError));
}

void BackendClient::UpdateUserData(const UpdateUserDataRequest& r, ResultCallback<UpdateUserDataResult> onResult,
                                   ErrorCallback onError, Account account) {
  Call<UpdateUserDataResult>("/api/player/data/update", UpdateDataJson(r), account, ReadUpdateUserData,
                             std::move(onResult), std::move(onError));
}

void BackendClient::GetUserPublisherData(const GetUserDataRequest& r, ResultCallback<GetUserDataResult> onResult,
                                         ErrorCallback onError) {
  Call<GetUserDataResult>("/api/publisher/data/get", GetDataJson(r), Account::Player, ReadGetUserData,
                          std::move(onResult), std::move(onError));
}

void BackendClient::UpdateUserPublisherData(const UpdateUserDataRequest& r,
                                            ResultCallback<UpdateUserDataResult> onResult, ErrorCallback onError) {
  Call<UpdateUserDataResult>("/api/publisher/data/update", UpdateDataJson(r), Account::Player, ReadUpdateUserData,
                             std::move(onResult), std::move(onError));
}

void BackendClient::GetTitleData(const GetTitleDataRequest& r, ResultCallback<GetTitleDataResult> onResult,
                                 ErrorCallback onError) {
  nlohmann::json body = nlohmann::json::object();
  if (r.Keys) body["keys"] = *r.Keys;
  if (r.OverrideLabel) body["overrideLabel"] = *r.OverrideLabel;
  Call<GetTitleDataResult>("/api/title/data/get", body, Account::Player, ReadTitleData, std::move(onResult),
                           std::move(onError));
}

void BackendClient::GetTime(ResultCallback<GetTimeResult> onResult, ErrorCallback onError) {
  Call<GetTimeResult>("/api/time/get", nlohmann::json::object(), Account::Player, ReadTime, std::move(onResult),
                      std::move(onError));
}

void BackendClient::WritePlayerEvent(const WriteEventRequest& r, ResultCallback<WriteEventResponse> onResult,
                                     ErrorCallback onError) {
  nlohmann::json body = {{"eventName", r.EventName}, {"body", r.Body}};
  if (r.Timestamp) body["timestamp"] = FormatDateTime(*r.Timestamp);
  if (r.CustomTags) body["customTags"] = *r.CustomTags;
  Call<WriteEventResponse>("/api/events/write", body, Account::Player, ReadEvent, std::move(onResult),
                           std::move(onError));
}

void BackendClient::ExecuteFunction(const ExecuteFunctionRequest& r, ResultCallback<ExecuteFunctionResult> onResult,
                                    ErrorCallback onError) {
  nlohmann::json body = {{"functionName", r.FunctionName}, {"parameter", r.FunctionParameter}};
  if (r.GeneratePlayStreamEvent) body["generatePlayerEvent"] = *r.GeneratePlayStreamEvent;
  Call<ExecuteFunctionResult>("/api/functions/run", body, Account::Player, ReadFunction, std::move(onResult),
                              std::move(onError));
}

void BackendClient::SetObjects(const SetObjectsRequest& r, ResultCallback<SetObjectsResponse> onResult,
                               ErrorCallback onError, Account account) {
  nlohmann::json objects = nlohmann::json::array();
  for (const auto& o : r.Objects) objects.push_back({{"objectName", o.ObjectName}, {"dataObject", o.DataObject}});
  nlohmann::json body = {{"entity", EntityJson(r.Entity)}, {"objects", objects}};
  if (r.ExpectedProfileVersion) body["expectedProfileVersion"] = *r.ExpectedProfileVersion;
  Call<SetObjectsResponse>("/api/entity/objects/set", body, account, ReadSetObjects, std::move(onResult),
                           std::move(onError));
}

void BackendClient::LinkCustomId(const LinkCustomIdRequest& r, ResultCallback<LinkCustomIdResult> onResult,
                                 ErrorCallback onError) {
  Call<LinkCustomIdResult>("/api/account/custom-id/link", {{"customId", r.CustomId}, {"forceLink", r.ForceLink}},
                           Account::Player, ReadLink, std::move(onResult), std::move(onError));
}

void BackendClient::UpdateUserTitleDisplayName(const UpdateUserTitleDisplayNameRequest& r,
                                               ResultCallback<UpdateUserTitleDisplayNameResult> onResult,
                                               ErrorCallback onError) {
  Call<UpdateUserTitleDisplayNameResult>("/api/account/display-name/update", {{"displayName", r.DisplayName}},
                                         Account::Player, ReadDisplayName, std::move(onResult), std::move(onError));
}

void BackendClient::AddOrUpdateContactEmail(const AddOrUpdateContactEmailRequest& r,
                                            ResultCallback<AddOrUpdateContactEmailResult> onResult,
                                            ErrorCallback onError) {
  nlohmann::json tags = nlohmann::json::object();
  for (const auto& [k, v] : r.CustomTags) tags[k] = v;
  Call<AddOrUpdateContactEmailResult>("/api/account/contact-email/set",
                                      {{"emailAddress", r.EmailAddress}, {"customTags", tags}}, Account::Player,
                                      ReadContactEmail, std::move(onResult), std::move(onError));
}

void BackendClient::InitiateFileUploads(const InitiateFileUploadsRequest& r,
                                        ResultCallback<InitiateFileUploadsResponse> onResult, ErrorCallback onError) {
  Call<InitiateFileUploadsResponse>("/api/files/upload/initiate", FileRequestJson(r), Account::Player, ReadInitiate,
                                    std::move(onResult), std::move(onError));
}

void BackendClient::AbortFileUploads(const AbortFileUploadsRequest& r,
                                     ResultCallback<AbortFileUploadsResponse> onResult, ErrorCallback onError) {
  Call<AbortFileUploadsResponse>("/api/files/upload/abort", FileRequestJson(r), Account::Player, ReadAbort,
                                 std::move(onResult), std::move(onError));
}

void BackendClient::FinalizeFileUploads(const FinalizeFileUploadsRequest& r,
                                        ResultCallback<FinalizeFileUploadsResponse> onResult, ErrorCallback onError) {
  Call<FinalizeFileUploadsResponse>("/api/files/upload/finalize", FileRequestJson(r), Account::Player, ReadFinalize,
                                    std::move(onResult), std::move(onError));
}

void BackendClient::SimplePutCall(const std::string& url, std::vector<uint8_t> bytes,
                                  std::function<void(const std::vector<uint8_t>&)> onSuccess,
                                  std::function<void(const std::string&)> onError) {
  // The address comes from the service's answer: only an http(s) address is sent to (a file://
  // address or a plain path would read a local file and report it a success).
  auto hasScheme = [&url](std::string_view scheme) {
    return url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  if (!hasScheme("http://") && !hasScheme("https://")) {
    auto run = [onError = std::move(onError)] {
      Deliver(onError, std::string("Upload address refused: only http and https addresses are sent to"));
    };
    if (auto* engine = engine::Engine::TryCurrent())
      engine->PostToMainThread(std::move(run));
    else
      run();
    return;
  }
  auto req = engine::WebRequest::Put(url, std::string(bytes.begin(), bytes.end()));
  const auto& settings = State().settings;
  req->timeout = 0;  // a transfer that keeps moving may take as long as it needs
  req->maxDownloadBytes = kMaxPutAnswerBytes;
  req->connectTimeout = settings.PutConnectTimeoutMs / 1000.0;
  req->stallTimeout = settings.PutStallSeconds;
  auto op = req->SendWebRequest();
  op->AddCompleted([req, onSuccess = std::move(onSuccess), onError = std::move(onError)](engine::AsyncOperation&) {
    if (req->result() == engine::WebRequestResult::Success) {
      const std::vector<uint8_t> answer =
          req->downloadHandler() ? req->downloadHandler()->TakeData() : std::vector<uint8_t>{};
      Deliver(onSuccess, answer);
      return;
    }
    std::string text = req->error();
    if (text.empty()) text = fmt::format("HTTP/1.1 {} {}", req->responseCode(), HttpStatusText(req->responseCode()));
    Deliver(onError, text);
  });
}

}  // namespace service
