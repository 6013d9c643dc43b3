// Request, result and error types of the game-backend service client (docs/backend-protocol.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace service {

using DateTime = std::chrono::system_clock::time_point;

// Parses the protocol's UTC time text ("2026-01-31T12:00:00Z", optional fraction of seconds).
std::optional<DateTime> ParseDateTime(const std::string& text);
std::string FormatDateTime(DateTime t);

// Error codes the client itself produces; codes of 1000 and above come from the service.
enum class ClientErrorCode : int { ConnectionError = 2, InvalidResponse = 3, NotConfigured = 4 };
// The service's code for "a file operation of this entity is already pending".
inline constexpr int kEntityFileOperationPending = 1350;

// A failed request, as delivered to error handlers.
struct ServiceError {
  std::string ApiEndpoint{};  // operation path, e.g. "/api/time/get"
  int HttpCode = 0;           // 0 when no HTTP answer arrived
  std::string HttpStatus{};   // reason text of HttpCode, or the transport's failure kind
  int Error = 0;              // error code (ClientErrorCode or the service's code)
  std::string ErrorName{};
  std::string ErrorMessage{};
  std::map<std::string, std::vector<std::string>> ErrorDetails{};

  // The multi-line report that failures are logged with:
  //   <endpoint>: <message>
  //   HTTP <code> <status>
  //   Error <code> <name>
  //   <field>: <detail>; <detail>      (one line per field)
  std::string GenerateErrorReport() const;
};

// Thrown at once by operations that need a session when no sign-in has succeeded yet.
class NotSignedInError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
// The one sign-in check, of the client (a session of the call's account) and of the facade (its
// IsLoggedIn): throws NotSignedInError "Must be signed in to call this operation (<operation>)"
// unless signedIn.
void RequireSignedIn(bool signedIn, const std::string& operation);

template <typename Result>
using ResultCallback = std::function<void(const Result&)>;
using ErrorCallback = std::function<void(const ServiceError&)>;

struct EntityKey {
  std::string Id{};
  std::string Type{};
  bool operator==(const EntityKey&) const = default;
};

struct EntityTokenResponse {
  std::optional<EntityKey> Entity{};
  std::string EntityToken{};
};

// Sign-in.
struct LoginWithCustomIdRequest {
  std::string CustomId{};
  bool CreateAccount = false;
};
struct LoginResult {
  std::string PlayerId{};
  bool NewlyCreated = false;
  std::optional<EntityTokenResponse> EntityToken{};
};

// Player profile.
enum class ContinentCode { AF, AN, AS, EU, NA, OC, SA };
const char* NameOf(ContinentCode c);
struct PlayerLocation {
  std::optional<std::string> CountryCode{};  // ISO 3166-1 alpha-2
  std::optional<service::ContinentCode> ContinentCode{};
};
struct PlayerProfile {
  std::string PlayerId{};
  std::optional<std::string> DisplayName{};
  std::optional<std::vector<PlayerLocation>> Locations{};
};
struct ProfileViewConstraints {
  bool ShowDisplayName = false;
  bool ShowLocations = false;
  bool ShowCreated = false;
  bool ShowLastLogin = false;
};
struct GetPlayerProfileRequest {
  std::string PlayerId{};
  ProfileViewConstraints ProfileConstraints{};
};
struct GetPlayerProfileResult {
  std::shared_ptr<service::PlayerProfile> PlayerProfile{};  // null when the answer has none
};

// Player and publisher data.
enum class UserDataPermission { Private, Public };
struct UserDataRecord {
  std::string Value{};
  DateTime LastUpdated{};
  std::optional<UserDataPermission> Permission{};
};
using UserDataMap = std::map<std::string, UserDataRecord>;
struct GetUserDataRequest {
  std::string PlayerId{};
  std::optional<std::vector<std::string>> Keys{};  // absent: every key
  std::optional<int64_t> IfChangedFromDataVersion{};
};
struct GetUserDataResult {
  std::shared_ptr<UserDataMap> Data{};  // null when the answer has no data map
  int64_t DataVersion = 0;
};
struct UpdateUserDataRequest {
  // A key with no value is removed.
  std::optional<std::map<std::string, std::optional<std::string>>> Data{};
  std::optional<std::vector<std::string>> KeysToRemove{};
  std::optional<UserDataPermission> Permission{};
};
struct UpdateUserDataResult {
  int64_t DataVersion = 0;
};

// Title data (the remote configuration).
using StringMap = std::map<std::string, std::string>;
struct GetTitleDataRequest {
  std::optional<std::vector<std::string>> Keys{};
  std::optional<std::string> OverrideLabel{};
};
struct GetTitleDataResult {
  std::shared_ptr<StringMap> Data{};  // null when the answer has no data map
};

struct GetTimeResult {
  DateTime Time{};
};

// Player events.
struct WriteEventRequest {
  std::string EventName{};
  nlohmann::json Body = nlohmann::json::object();
  std::optional<DateTime> Timestamp{};
  std::optional<StringMap> CustomTags{};
};
struct WriteEventResponse {
  std::string EventId{};
};

// Server functions.
struct ExecuteFunctionRequest {
  std::string FunctionName{};
  nlohmann::json FunctionParameter{};             // null: no parameter
  std::optional<bool> GeneratePlayStreamEvent{};  // whether the service records a player event for the call
};
struct ExecuteFunctionResult {
  std::string FunctionName{};
  nlohmann::json FunctionResult;  // null when the function returned nothing
};

// Entity objects.
struct SetObject {
  std::string ObjectName{};
  nlohmann::json DataObject{};
};
struct SetObjectsRequest {
  EntityKey Entity{};
  std::vector<SetObject> Objects{};
  std::optional<int64_t> ExpectedProfileVersion{};
};
struct SetObjectsResponse {
  int64_t ProfileVersion = 0;
};

// Account links and fields.
struct LinkCustomIdRequest {
  std::string CustomId{};
  bool ForceLink = false;
};
struct LinkCustomIdResult {};
struct UpdateUserTitleDisplayNameRequest {
  std::string DisplayName{};
};
struct UpdateUserTitleDisplayNameResult {
  std::string DisplayName{};
};
struct AddOrUpdateContactEmailRequest {
  std::string EmailAddress{};
  StringMap CustomTags{};
};
struct AddOrUpdateContactEmailResult {};

// File uploads of an entity.
struct FileUploadRequest {
  EntityKey Entity{};
  std::vector<std::string> FileNames{};
  std::optional<int64_t> ProfileVersion{};
};
using InitiateFileUploadsRequest = FileUploadRequest;
using AbortFileUploadsRequest = FileUploadRequest;
using FinalizeFileUploadsRequest = FileUploadRequest;
struct UploadDetail {
  std::string FileName{};
  std::string UploadUrl{};
};
struct InitiateFileUploadsResponse {
  std::optional<EntityKey> Entity{};
  int64_t ProfileVersion = 0;
  std::vector<UploadDetail> UploadDetails{};
};
struct AbortFileUploadsResponse {
  std::optional<EntityKey> Entity{};
  int64_t ProfileVersion = 0;
};
struct FileMetadata {
  std::string FileName{};
  int64_t Size = 0;
};
struct FinalizeFileUploadsResponse {
  std::optional<EntityKey> Entity{};
  int64_t ProfileVersion = 0;
  std::map<std::string, FileMetadata> Metadata{};
};

}  // namespace service
