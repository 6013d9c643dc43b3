// The local backend's state: accounts, sessions, key-value data, events, entity objects and
// files, kept in SQLite. Thread-safe (one lock around the database).
//
// Every operation takes and returns JSON in the protocol's shapes (docs/backend-protocol.md)
// and throws ApiError for an answer that the client must see as a backend error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace devserver {

// Error codes of the protocol (docs/backend-protocol.md).
enum class ApiCode : int {
  InvalidRequest = 1000,
  InvalidTitle = 1001,
  NotAuthenticated = 1002,
  AccountNotFound = 1003,
  InvalidParams = 1004,
  EntityNotFound = 1005,
  InvalidEmailAddress = 1006,
  LinkedIdentifierInUse = 1007,
  FunctionNotFound = 1008,
  UploadNotFound = 1009,
  UploadIncomplete = 1010,
  NotAuthorized = 1011,
  RequestTooLarge = 1012,
  EntityFileOperationPending = 1350,
  InjectedFault = 1999,
};
const char* NameOf(ApiCode code);
// The current UTC time as the protocol writes it: "2026-01-31T12:00:00.250Z".
std::string NowIso();

class ApiError : public std::runtime_error {
 public:
  ApiError(int http, ApiCode code, const std::string& message, nlohmann::json details = nlohmann::json::object());
  ApiError(int http, int code, std::string name, const std::string& message,
           nlohmann::json details = nlohmann::json::object());
  int http;
  int code;
  std::string name;
  nlohmann::json details;
  // The error answer's body.
  nlohmann::json Body() const;
};

// Longest identifier, key or name a request may carry (custom identifiers, player and entity
// identifiers, data keys, event, function, object and file names); longer ones are answered 413.
inline constexpr size_t kMaxNameBytes = 128;
// Most entries one list or map of a request may hold (keys to read or remove, data entries, file
// names, objects); more are answered 400, so that one request's work stays bounded.
inline constexpr size_t kMaxEntriesPerRequest = 1000;

struct StoreOptions {
  std::string databasePath = ":memory:";
  // Accepted title identifier; empty accepts any.
  std::string titleId{};
  // Answer of the "get_content_url" server function.
  std::string contentRoot{};
  // A session is valid this long after its sign-in.
  int64_t sessionSeconds = 24 * 60 * 60;
  // An initiated upload that has not been finalized or aborted is dropped after this long, so
  // that one failed transfer does not block the entity's uploads for good.
  int64_t pendingUploadSeconds = 15 * 60;
  // The store's clock (tests step it); empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> clock{};
};

class BackendStore {
 public:
  explicit BackendStore(StoreOptions options);
  ~BackendStore();
  BackendStore(const BackendStore&) = delete;
  BackendStore& operator=(const BackendStore&) = delete;

  const StoreOptions& options() const { return options_; }
  void SetContentRoot(const std::string& root);

  // Throws InvalidTitle when the title is not the served one.
  void CheckTitle(const std::string& titleId) const;
  // Player id of a live session; throws NotAuthenticated.
  std::string PlayerForSession(const std::string& token);

  // Protocol operations: `player` is the session's player, `title` the request's title.
  // Private entries of a player's data are answered only to that player's own session.
  nlohmann::json SignInWithCustomId(const nlohmann::json& body);
  nlohmann::json GetProfile(const nlohmann::json& body);
  // scope: "player" (per title) or "publisher" (shared by the publisher's titles).
  nlohmann::json GetData(const std::string& scope, const std::string& title, const std::string& player,
                         const nlohmann::json& body);
  nlohmann::json UpdateData(const std::string& scope, const std::string& title, const std::string& player,
                            const nlohmann::json& body);
  nlohmann::json GetTitleData(const std::string& title, const nlohmann::json& body);
  nlohmann::json WriteEvent(const std::string& title, const std::string& player, const nlohmann::json& body);
  nlohmann::json RunFunction(const std::string& player, const nlohmann::json& body);
  nlohmann::json SetObjects(const std::string& player, const nlohmann::json& body);
  nlohmann::json LinkCustomId(const std::string& player, const nlohmann::json& body);
  nlohmann::json UpdateDisplayName(const std::string& player, const nlohmann::json& body);
  nlohmann::json SetContactEmail(const std::string& player, const nlohmann::json& body);
  nlohmann::json InitiateUpload(const std::string& player, const nlohmann::json& body, const std::string& blobBase);
  nlohmann::json AbortUpload(const std::string& player, const nlohmann::json& body);
  nlohmann::json FinalizeUpload(const std::string& player, const nlohmann::json& body);
  // Stores the bytes of a pending upload; false when the token is unknown or has expired.
  bool PutBlob(const std::string& token, const std::string& bytes);

  // Seeding and inspection (tests, the admin endpoint).
  // Creates the account of a custom identifier when missing; returns its player id.
  std::string EnsureAccount(const std::string& customId);
  std::optional<std::string> PlayerOfCustomId(const std::string& customId);
  void SetTitleData(const std::string& title, const std::map<std::string, std::string>& values);
  void SetPlayerDataValue(const std::string& scope, const std::string& title, const std::string& player,
                          const std::string& key, const std::string& value);
  std::optional<std::string> PlayerDataValue(const std::string& scope, const std::string& title,
                                             const std::string& player, const std::string& key);
  std::optional<std::string> DataPermission(const std::string& scope, const std::string& title,
                                            const std::string& player, const std::string& key);
  void SetLocations(const std::string& player, const nlohmann::json& locations);
  std::string DisplayName(const std::string& player);
  std::string ContactEmail(const std::string& player);
  std::string EntityOf(const std::string& player);
  // Events as {"player","name","body"} objects, oldest first.
  nlohmann::json Events();
  std::optional<nlohmann::json> EntityObject(const std::string& entity, const std::string& name);
  std::optional<std::string> FileBytes(const std::string& entity, const std::string& name);
  // Names of the entity's uploads that are pending and not expired.
  std::vector<std::string> PendingUploads(const std::string& entity);
  // Requests seen per operation path (the routes count them).
  void CountRequest(const std::string& path);
  int RequestCount(const std::string& path);

 private:
  void Exec(const char* sql);
  void AddColumnIfMissing(const char* table, const char* column, const char* definition);
  int64_t NowSeconds() const;
  std::string NewId(size_t hexChars);
  std::string Title(const std::string& scope, const std::string& title) const;
  std::string EntityOwner(const nlohmann::json& body);
  std::vector<std::string> FileNames(const nlohmann::json& body);

  StoreOptions options_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, int> requestCounts_;
  int64_t nextSessionPurge_ = 0;
};

}  // namespace devserver
