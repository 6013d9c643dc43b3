// The local backend's SQLite state and the operations on it.
//
// [SECTION] errors  [SECTION] database helpers  [SECTION] accounts and sessions
// [SECTION] key-value data  [SECTION] events, functions, objects, account fields
// [SECTION] files  [SECTION] seeding and inspection
#include "BackendStore.h"

#include <sqlite3.h>

#include <openssl/rand.h>

#include <chrono>
#include <string_view>
#include <unordered_set>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace devserver {

std::string NowIso() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - secs).count();
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", secs, ms);
}

// [SECTION] errors

const char* NameOf(ApiCode code) {
  switch (code) {
    case ApiCode::InvalidRequest: return "InvalidRequest";
    case ApiCode::InvalidTitle: return "InvalidTitle";
    case ApiCode::NotAuthenticated: return "NotAuthenticated";
    case ApiCode::AccountNotFound: return "AccountNotFound";
    case ApiCode::InvalidParams: return "InvalidParams";
    case ApiCode::EntityNotFound: return "EntityNotFound";
    case ApiCode::InvalidEmailAddress: return "InvalidEmailAddress";
    case ApiCode::LinkedIdentifierInUse: return "LinkedIdentifierInUse";
    case ApiCode::FunctionNotFound: return "FunctionNotFound";
    case ApiCode::UploadNotFound: return "UploadNotFound";
    case ApiCode::UploadIncomplete: return "UploadIncomplete";
    case ApiCode::NotAuthorized: return "NotAuthorized";
    case ApiCode::RequestTooLarge: return "RequestTooLarge";
    case ApiCode::EntityFileOperationPending: return "EntityFileOperationPending";
    case ApiCode::InjectedFault: return "InjectedFault";
  }
  return "Unknown";
}

ApiError::ApiError(int httpCode, ApiCode apiCode, const std::string& message, nlohmann::json errorDetails)
    : ApiError(httpCode, static_cast<int>(apiCode), NameOf(apiCode), message, std::move(errorDetails)) {}

ApiError::ApiError(int httpCode, int apiCode, std::string errorName, const std::string& message,
                   nlohmann::json errorDetails)
    : std::runtime_error(message),
      http(httpCode),
      code(apiCode),
      name(std::move(errorName)),
      details(std::move(errorDetails)) {}

nlohmann::json ApiError::Body() const {
  nlohmann::json e = {{"code", code}, {"name", name}, {"message", what()}};
  if (details.is_object() && !details.empty()) e["details"] = details;
  return {{"error", e}};
}

namespace {

ApiError Invalid(const std::string& field, const std::string& problem) {
  return ApiError(400, ApiCode::InvalidParams, "Invalid input parameters", {{field, nlohmann::json::array({problem})}});
}

void CheckName(const std::string& field, const std::string& value) {
  if (value.size() > kMaxNameBytes)
    throw ApiError(413, ApiCode::RequestTooLarge, "The request exceeds a limit of the service",
                   {{field, nlohmann::json::array({fmt::format("must be at most {} bytes", kMaxNameBytes)})}});
}

void CheckEntryCount(const char* field, size_t count) {
  if (count > kMaxEntriesPerRequest)
    throw Invalid(field, fmt::format("must hold at most {} entries", kMaxEntriesPerRequest));
}

const nlohmann::json& Field(const nlohmann::json& body, const char* name) {
  static const nlohmann::json null;
  if (!body.is_object()) return null;
  auto it = body.find(name);
  return it == body.end() ? null : *it;
}

std::string RequiredString(const nlohmann::json& body, const char* name) {
  const auto& v = Field(body, name);
  if (!v.is_string() || v.get<std::string>().empty()) throw Invalid(name, "must be a non-empty text");
  CheckName(name, v.get<std::string>());
  return v.get<std::string>();
}

std::optional<std::vector<std::string>> OptionalStrings(const nlohmann::json& body, const char* name) {
  const auto& v = Field(body, name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) throw Invalid(name, "must be a list of texts");
  CheckEntryCount(name, v.size());
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) throw Invalid(name, "must be a list of texts");
    CheckName(name, e.get<std::string>());
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The characters of a display name: code points of valid UTF-8 (shortest forms, no surrogates);
// none when the text is not valid UTF-8 or holds a control character (NUL included).
std::optional<size_t> DisplayNameLength(std::string_view text) {
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t len = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
    if (len == 0) return std::nullopt;
    uint32_t cp = len == 1 ? lead : lead & (0x7Fu >> len);
    if (text.size() - i < len) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    i += len;
  }
  return count;
}

// A field that may be absent or a bool, and nothing else.
bool OptionalBool(const nlohmann::json& body, const char* name) {
  const auto& v = Field(body, name);
  if (v.is_null()) return false;
  if (!v.is_boolean()) throw Invalid(name, "must be true or false");
  return v.get<bool>();
}

void ExecSql(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

// All of a change or none of it: rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { ExecSql(db_, "BEGIN"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    ExecSql(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// A statement with bound parameters; all SQL text is fixed, all values are bound.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(const std::string& v) {
    sqlite3_bind_text(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindBlob(const std::string& v) {
    sqlite3_bind_blob(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int64_t v) {
    sqlite3_bind_int64(stmt_, ++index_, v);
    return *this;
  }
  // Makes the statement ready to run again with new values (one prepare for a loop of runs).
  Stmt& Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    index_ = 0;
    return *this;
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
  }
  void Run() {
    while (Step()) {
    }
  }
  std::string Text(int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int index_ = 0;
};

}  // namespace

// [SECTION] database helpers

BackendStore::BackendStore(StoreOptions options) : options_(std::move(options)) {
  if (sqlite3_open(options_.databasePath.c_str(), &db_) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open backend database '" + options_.databasePath + "': " + msg);
  }
  sqlite3_busy_timeout(db_, 2000);
  Exec("PRAGMA journal_mode=WAL");
  // Durable across a crash of the process (not of the machine), without a sync per write.
  Exec("PRAGMA synchronous=NORMAL");
  Exec(
      "CREATE TABLE IF NOT EXISTS accounts(player_id TEXT PRIMARY KEY, entity_id TEXT UNIQUE,"
      " display_name TEXT NOT NULL DEFAULT '', contact_email TEXT NOT NULL DEFAULT '',"
      " locations TEXT NOT NULL DEFAULT '[]', profile_version INTEGER NOT NULL DEFAULT 0,"
      " data_version INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS custom_ids(custom_id TEXT PRIMARY KEY, player_id TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS sessions(token TEXT PRIMARY KEY, player_id TEXT NOT NULL,"
      " expires INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS kv_data(scope TEXT, title TEXT, player_id TEXT, key TEXT, value TEXT,"
      " updated TEXT, permission TEXT, PRIMARY KEY(scope, title, player_id, key));"
      "CREATE TABLE IF NOT EXISTS title_data(title TEXT, key TEXT, value TEXT, PRIMARY KEY(title, key));"
      "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, player_id TEXT,"
      " name TEXT, body TEXT, received TEXT);"
      "CREATE TABLE IF NOT EXISTS entity_objects(entity_id TEXT, name TEXT, data TEXT,"
      " PRIMARY KEY(entity_id, name));"
      "CREATE TABLE IF NOT EXISTS files(entity_id TEXT, name TEXT, data BLOB, PRIMARY KEY(entity_id, name));"
      "CREATE TABLE IF NOT EXISTS uploads(token TEXT PRIMARY KEY, entity_id TEXT, name TEXT, data BLOB,"
      " expires INTEGER NOT NULL DEFAULT 0, UNIQUE(entity_id, name));");
  // A database written before sessions and uploads expired: its rows count as expired.
  AddColumnIfMissing("sessions", "expires", "INTEGER NOT NULL DEFAULT 0");
  AddColumnIfMissing("uploads", "expires", "INTEGER NOT NULL DEFAULT 0");
  Exec("CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions(expires)");
}

BackendStore::~BackendStore() { sqlite3_close(db_); }

void BackendStore::Exec(const char* sql) { ExecSql(db_, sql); }

void BackendStore::AddColumnIfMissing(const char* table, const char* column, const char* definition) {
  Stmt q(db_, "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?");
  q.Bind(std::string(table)).Bind(std::string(column));
  q.Step();
  if (q.Int(0) == 0) Exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition).c_str());
}

int64_t BackendStore::NowSeconds() const {
  auto now = options_.clock ? options_.clock() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

std::string BackendStore::NewId(size_t hexChars) {
  // Sessions and upload addresses are bearer secrets: every id comes from the operating
  // system's cryptographic generator, never from a generator whose outputs reveal the next ones.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<unsigned char> bytes((hexChars + 1) / 2);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("the cryptographic random generator failed");
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  out.resize(hexChars);
  return out;
}

std::string BackendStore::Title(const std::string& scope, const std::string& title) const {
  // Publisher data is shared by every title of the publisher.
  return scope == "publisher" ? std::string() : title;
}

void BackendStore::SetContentRoot(const std::string& root) {
  std::lock_guard lock(mutex_);
  options_.contentRoot = root;
}

void BackendStore::CheckTitle(const std::string& titleId) const {
  if (titleId.empty())
    throw ApiError(400, ApiCode::InvalidTitle, "The title identifier is missing", {{"title", {"must be set"}}});
  if (!options_.titleId.empty() && titleId != options_.titleId)
    throw ApiError(400, ApiCode::InvalidTitle, "Unknown title identifier");
}

// [SECTION] accounts and sessions

std::string BackendStore::PlayerForSession(const std::string& token) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT player_id FROM sessions WHERE token = ? AND expires > ?");
  q.Bind(token).Bind(NowSeconds());
  if (token.empty() || !q.Step())
    throw ApiError(401, ApiCode::NotAuthenticated, "The session is missing or has expired");
  return q.Text(0);
}

nlohmann::json BackendStore::SignInWithCustomId(const nlohmann::json& body) {
  std::string customId = RequiredString(body, "customId");
  bool mayCreate = OptionalBool(body, "createAccount");
  const std::string token = NewId(32), entityToken = NewId(32);

  std::lock_guard lock(mutex_);
  const int64_t now = NowSeconds();
  if (now >= nextSessionPurge_) {
    Stmt(db_, "DELETE FROM sessions WHERE expires <= ?").Bind(now).Run();
    nextSessionPurge_ = now + 60;
  }
  Transaction tx(db_);
  std::string player;
  bool created = false;
  {
    Stmt q(db_, "SELECT player_id FROM custom_ids WHERE custom_id = ?");
    q.Bind(customId);
    if (q.Step()) player = q.Text(0);
  }
  if (player.empty()) {
    if (!mayCreate) throw ApiError(400, ApiCode::AccountNotFound, "User not found");
    player = NewId(16);
    Stmt(db_, "INSERT INTO accounts(player_id, entity_id) VALUES(?, ?)").Bind(player).Bind(NewId(16)).Run();
    Stmt(db_, "INSERT INTO custom_ids(custom_id, player_id) VALUES(?, ?)").Bind(customId).Bind(player).Run();
    created = true;
  }
  Stmt(db_, "INSERT INTO sessions(token, player_id, expires) VALUES(?, ?, ?)")
      .Bind(token)
      .Bind(player)
      .Bind(now + options_.sessionSeconds)
      .Run();
  Stmt q(db_, "SELECT entity_id FROM accounts WHERE player_id = ?");
  q.Bind(player);
  q.Step();
  std::string entity = q.Text(0);
  tx.Commit();
  return {{"playerId", player},
          {"sessionToken", token},
          {"newlyCreated", created},
          {"entityToken", {{"entity", {{"id", entity}, {"type", "title_player_account"}}}, {"token", entityToken}}}};
}

nlohmann::json BackendStore::GetProfile(const nlohmann::json& body) {
  std::string player = RequiredString(body, "playerId");
  const auto& constraints = Field(body, "constraints");
  if (!constraints.is_null() && !constraints.is_object()) throw Invalid("constraints", "must be an object");
  for (const char* flag : {"showDisplayName", "showCreated", "showLastLogin"}) OptionalBool(constraints, flag);
  bool showLocations = OptionalBool(constraints, "showLocations");
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT display_name, locations FROM accounts WHERE player_id = ?");
  q.Bind(player);
  if (!q.Step()) throw ApiError(400, ApiCode::AccountNotFound, "User not found");
  nlohmann::json profile = {{"playerId", player}};
  if (!q.Text(0).empty()) profile["displayName"] = q.Text(0);
  if (showLocations) profile["locations"] = nlohmann::json::parse(q.Text(1), nullptr, false);
  return {{"profile", profile}};
}

// [SECTION] key-value data

nlohmann::json BackendStore::GetData(const std::string& scope, const std::string& title, const std::string& viewer,
                                     const nlohmann::json& body) {
  std::string player = RequiredString(body, "playerId");
  auto keys = OptionalStrings(body, "keys");
  struct Row {
    std::string key, value, updated, permission;
  };
  std::vector<Row> rows;
  int64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    Stmt a(db_, "SELECT data_version FROM accounts WHERE player_id = ?");
    a.Bind(player);
    if (!a.Step()) throw ApiError(400, ApiCode::AccountNotFound, "User not found");
    version = a.Int(0);
    const std::string t = Title(scope, title);
    auto take = [&rows](Stmt& q) { rows.push_back({q.Text(0), q.Text(1), q.Text(2), q.Text(3)}); };
    if (keys) {
      // Named keys are looked up one by one on the table's key, never by a scan of every row.
      Stmt q(db_,
             "SELECT key, value, updated, permission FROM kv_data WHERE scope = ? AND title = ? AND player_id = ? AND "
             "key = ?");
      for (const auto& key : std::unordered_set<std::string>(keys->begin(), keys->end())) {
        q.Reset().Bind(scope).Bind(t).Bind(player).Bind(key);
        if (q.Step()) take(q);
      }
    } else {
      Stmt q(db_,
             "SELECT key, value, updated, permission FROM kv_data WHERE scope = ? AND title = ? AND player_id = ?");
      q.Bind(scope).Bind(t).Bind(player);
      while (q.Step()) take(q);
    }
  }
  nlohmann::json data = nlohmann::json::object();
  for (auto& r : rows) {
    if (viewer != player && r.permission != "Public") continue;  // Private: its owner's session only
    data[r.key] = {{"value", std::move(r.value)}, {"lastUpdated", std::move(r.updated)}, {"permission", r.permission}};
  }
  return {{"data", data}, {"dataVersion", version}};
}

nlohmann::json BackendStore::UpdateData(const std::string& scope, const std::string& title, const std::string& player,
                                        const nlohmann::json& body) {
  const auto& data = Field(body, "data");
  if (!data.is_null() && !data.is_object()) throw Invalid("data", "must be an object of texts");
  if (data.is_object()) CheckEntryCount("data", data.size());
  for (auto it = data.is_object() ? data.begin() : data.end(); data.is_object() && it != data.end(); ++it) {
    if (it.key().empty()) throw Invalid("data", "keys must not be empty");
    CheckName("data", it.key());
    if (!it->is_string() && !it->is_null()) throw Invalid("data", "values must be texts or null");
  }
  auto remove = OptionalStrings(body, "keysToRemove");
  std::string permission = "Private";
  const auto& perm = Field(body, "permission");
  if (perm.is_string() && (perm == "Public" || perm == "Private"))
    permission = perm.get<std::string>();
  else if (!perm.is_null())
    throw Invalid("permission", "must be \"Public\" or \"Private\"");

  std::lock_guard lock(mutex_);
  std::string now = NowIso(), t = Title(scope, title);
  {
    Transaction tx(db_);
    Stmt erase(db_, "DELETE FROM kv_data WHERE scope = ? AND title = ? AND player_id = ? AND key = ?");
    if (data.is_object()) {
      Stmt write(db_, "INSERT OR REPLACE INTO kv_data VALUES(?, ?, ?, ?, ?, ?, ?)");
      for (auto it = data.begin(); it != data.end(); ++it) {
        if (it->is_null()) {
          erase.Reset().Bind(scope).Bind(t).Bind(player).Bind(it.key()).Run();
        } else {
          write.Reset()
              .Bind(scope)
              .Bind(t)
              .Bind(player)
              .Bind(it.key())
              .Bind(it->get<std::string>())
              .Bind(now)
              .Bind(permission)
              .Run();
        }
      }
    }
    for (const auto& key : remove.value_or(std::vector<std::string>{}))
      erase.Reset().Bind(scope).Bind(t).Bind(player).Bind(key).Run();
    Stmt(db_, "UPDATE accounts SET data_version = data_version + 1 WHERE player_id = ?").Bind(player).Run();
    tx.Commit();
  }
  Stmt q(db_, "SELECT data_version FROM accounts WHERE player_id = ?");
  q.Bind(player);
  q.Step();
  return {{"dataVersion", q.Int(0)}};
}

nlohmann::json BackendStore::GetTitleData(const std::string& title, const nlohmann::json& body) {
  auto keys = OptionalStrings(body, "keys");
  std::vector<std::pair<std::string, std::string>> rows;
  {
    std::lock_guard lock(mutex_);
    if (keys) {
      Stmt q(db_, "SELECT key, value FROM title_data WHERE title = ? AND key = ?");
      for (const auto& key : std::unordered_set<std::string>(keys->begin(), keys->end())) {
        q.Reset().Bind(title).Bind(key);
        if (q.Step()) rows.emplace_back(q.Text(0), q.Text(1));
      }
    } else {
      Stmt q(db_, "SELECT key, value FROM title_data WHERE title = ?");
      q.Bind(title);
      while (q.Step()) rows.emplace_back(q.Text(0), q.Text(1));
    }
  }
  nlohmann::json data = nlohmann::json::object();
  for (auto& [key, value] : rows) data[key] = std::move(value);
  return {{"data", data}};
}

// [SECTION] events, functions, objects, account fields

nlohmann::json BackendStore::WriteEvent(const std::string& title, const std::string& player,
                                        const nlohmann::json& body) {
  std::string name = RequiredString(body, "eventName");
  const auto& eventBody = Field(body, "body");
  if (!eventBody.is_null() && !eventBody.is_object()) throw Invalid("body", "must be an object");
  const std::string stored = eventBody.is_null() ? std::string("{}") : eventBody.dump();
  std::lock_guard lock(mutex_);
  Stmt(db_, "INSERT INTO events(title, player_id, name, body, received) VALUES(?, ?, ?, ?, ?)")
      .Bind(title)
      .Bind(player)
      .Bind(name)
      .Bind(stored)
      .Bind(NowIso())
      .Run();
  return {{"eventId", std::to_string(sqlite3_last_insert_rowid(db_))}};
}

nlohmann::json BackendStore::RunFunction(const std::string& player, const nlohmann::json& body) {
  std::string name = RequiredString(body, "functionName");
  (void)player;
  nlohmann::json result;
  if (name == "get_content_url") {
    std::lock_guard lock(mutex_);
    result = {{"messageValue", options_.contentRoot}};
  } else if (name == "echo") {
    result = Field(body, "parameter");
  } else {
    throw ApiError(400, ApiCode::FunctionNotFound, "No server function named '" + name + "'");
  }
  return {{"functionName", name}, {"functionResult", result}};
}

std::string BackendStore::EntityOwner(const nlohmann::json& body) {
  const auto& entity = Field(body, "entity");
  if (!entity.is_object() || !entity.contains("id") || !entity["id"].is_string())
    throw Invalid("entity", "must be an object with an identifier and a type");
  CheckName("entity", entity["id"].get<std::string>());
  Stmt q(db_, "SELECT player_id FROM accounts WHERE entity_id = ?");
  q.Bind(entity["id"].get<std::string>());
  if (!q.Step()) throw ApiError(400, ApiCode::EntityNotFound, "The entity does not exist");
  return q.Text(0);
}

nlohmann::json BackendStore::SetObjects(const std::string& player, const nlohmann::json& body) {
  const auto& objects = Field(body, "objects");
  if (!objects.is_array() || objects.empty()) throw Invalid("objects", "must be a non-empty list");
  CheckEntryCount("objects", objects.size());
  for (const auto& o : objects)
    if (!o.is_object() || !o.contains("objectName") || !o["objectName"].is_string())
      throw Invalid("objects", "every object needs an objectName text");
  for (const auto& o : objects) CheckName("objects", o["objectName"].get<std::string>());
  std::vector<std::string> stored;
  stored.reserve(objects.size());
  for (const auto& o : objects) stored.push_back(o.value("dataObject", nlohmann::json()).dump());
  std::lock_guard lock(mutex_);
  // The local title's policy lets any signed-in account write the objects of any entity (the
  // client writes the directory record with the directory account's session).
  (void)player;
  std::string owner = EntityOwner(body);
  std::string entity = body["entity"]["id"].get<std::string>();
  nlohmann::json results = nlohmann::json::array();
  Transaction tx(db_);
  Stmt write(db_, "INSERT OR REPLACE INTO entity_objects VALUES(?, ?, ?)");
  for (size_t i = 0; i < objects.size(); ++i) {
    write.Reset().Bind(entity).Bind(objects[i]["objectName"].get<std::string>()).Bind(stored[i]).Run();
    results.push_back({{"objectName", objects[i]["objectName"]}, {"operationResult", "Updated"}});
  }
  Stmt(db_, "UPDATE accounts SET profile_version = profile_version + 1 WHERE player_id = ?").Bind(owner).Run();
  tx.Commit();
  Stmt q(db_, "SELECT profile_version FROM accounts WHERE player_id = ?");
  q.Bind(owner);
  q.Step();
  return {{"profileVersion", q.Int(0)}, {"setResults", results}};
}

nlohmann::json BackendStore::LinkCustomId(const std::string& player, const nlohmann::json& body) {
  std::string customId = RequiredString(body, "customId");
  bool force = OptionalBool(body, "forceLink");
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT player_id FROM custom_ids WHERE custom_id = ?");
  q.Bind(customId);
  if (q.Step() && q.Text(0) != player && !force)
    throw ApiError(400, ApiCode::LinkedIdentifierInUse, "The custom identifier is linked to another account");
  Stmt(db_, "INSERT OR REPLACE INTO custom_ids(custom_id, player_id) VALUES(?, ?)").Bind(customId).Bind(player).Run();
  return nlohmann::json::object();
}

nlohmann::json BackendStore::UpdateDisplayName(const std::string& player, const nlohmann::json& body) {
  const auto& v = Field(body, "displayName");
  if (!v.is_string()) throw Invalid("displayName", "must be a text");
  // The service keeps names without surrounding white space.
  std::string name = v.get<std::string>();
  auto b = name.find_first_not_of(" \t"), e = name.find_last_not_of(" \t");
  name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
  const auto length = DisplayNameLength(name);
  if (!length) throw Invalid("displayName", "must be valid UTF-8 without control characters");
  if (*length < 3 || *length > 25) throw Invalid("displayName", "must have 3 to 25 characters");
  std::lock_guard lock(mutex_);
  Stmt(db_, "UPDATE accounts SET display_name = ? WHERE player_id = ?").Bind(name).Bind(player).Run();
  return {{"displayName", name}};
}

nlohmann::json BackendStore::SetContactEmail(const std::string& player, const nlohmann::json& body) {
  const auto& v = Field(body, "emailAddress");
  std::string address = v.is_string() ? v.get<std::string>() : std::string();
  auto at = address.find('@');
  bool ok = at != std::string::npos && at > 0 && address.find('@', at + 1) == std::string::npos &&
            address.find('.', at + 2) != std::string::npos && address.back() != '.' &&
            address.find_first_of(" \t\r\n") == std::string::npos;
  if (!ok)
    throw ApiError(400, ApiCode::InvalidEmailAddress, "Invalid e-mail address",
                   {{"emailAddress", {"must be an e-mail address"}}});
  const auto& tags = Field(body, "customTags");
  if (!tags.is_null() && !tags.is_object()) throw Invalid("customTags", "must be an object");
  std::lock_guard lock(mutex_);
  Stmt(db_, "UPDATE accounts SET contact_email = ? WHERE player_id = ?").Bind(address).Bind(player).Run();
  return nlohmann::json::object();
}

// [SECTION] files

std::vector<std::string> BackendStore::FileNames(const nlohmann::json& body) {
  auto names = OptionalStrings(body, "fileNames");
  if (!names || names->empty()) throw Invalid("fileNames", "must be a non-empty list");
  std::unordered_set<std::string_view> seen;
  for (const auto& n : *names) {
    if (n.empty() || n.find_first_of("/\\") != std::string::npos || n == "." || n == "..")
      throw Invalid("fileNames", "a file name must not be empty or hold a path");
    if (!seen.insert(n).second) throw Invalid("fileNames", "must not name a file twice");
  }
  return *names;
}

nlohmann::json BackendStore::InitiateUpload(const std::string& player, const nlohmann::json& body,
                                            const std::string& blobBase) {
  auto names = FileNames(body);
  std::vector<std::string> tokens;
  tokens.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) tokens.push_back(NewId(32));
  std::lock_guard lock(mutex_);
  std::string owner = EntityOwner(body);
  if (owner != player) throw ApiError(403, ApiCode::NotAuthorized, "The entity belongs to another account");
  std::string entity = body["entity"]["id"].get<std::string>();
  const int64_t now = NowSeconds();
  Transaction tx(db_);
  Stmt(db_, "DELETE FROM uploads WHERE entity_id = ? AND expires <= ?").Bind(entity).Bind(now).Run();
  {
    Stmt q(db_, "SELECT COUNT(*) FROM uploads WHERE entity_id = ?");
    q.Bind(entity);
    q.Step();
    if (q.Int(0) > 0)
      throw ApiError(400, ApiCode::EntityFileOperationPending, "A file operation of this entity is already pending");
  }
  nlohmann::json details = nlohmann::json::array();
  Stmt insert(db_, "INSERT INTO uploads(token, entity_id, name, data, expires) VALUES(?, ?, ?, NULL, ?)");
  for (size_t i = 0; i < names.size(); ++i) {
    insert.Reset().Bind(tokens[i]).Bind(entity).Bind(names[i]).Bind(now + options_.pendingUploadSeconds).Run();
    details.push_back({{"fileName", names[i]}, {"uploadUrl", blobBase + tokens[i]}});
  }
  tx.Commit();
  Stmt q(db_, "SELECT profile_version FROM accounts WHERE player_id = ?");
  q.Bind(player);
  q.Step();
  return {{"entity", body["entity"]}, {"profileVersion", q.Int(0)}, {"uploadDetails", details}};
}

nlohmann::json BackendStore::AbortUpload(const std::string& player, const nlohmann::json& body) {
  auto names = FileNames(body);
  std::lock_guard lock(mutex_);
  if (EntityOwner(body) != player) throw ApiError(403, ApiCode::NotAuthorized, "The entity belongs to another account");
  std::string entity = body["entity"]["id"].get<std::string>();
  for (const auto& n : names)
    Stmt(db_, "DELETE FROM uploads WHERE entity_id = ? AND name = ?").Bind(entity).Bind(n).Run();
  Stmt q(db_, "SELECT profile_version FROM accounts WHERE player_id = ?");
  q.Bind(player);
  q.Step();
  return {{"entity", body["entity"]}, {"profileVersion", q.Int(0)}};
}

nlohmann::json BackendStore::FinalizeUpload(const std::string& player, const nlohmann::json& body) {
  auto names = FileNames(body);
  std::lock_guard lock(mutex_);
  if (EntityOwner(body) != player) throw ApiError(403, ApiCode::NotAuthorized, "The entity belongs to another account");
  std::string entity = body["entity"]["id"].get<std::string>();
  const int64_t now = NowSeconds();
  for (const auto& n : names) {
    Stmt q(db_, "SELECT data IS NULL, expires FROM uploads WHERE entity_id = ? AND name = ?");
    q.Bind(entity).Bind(n);
    if (!q.Step()) throw ApiError(400, ApiCode::UploadNotFound, "No upload of '" + n + "' was initiated");
    if (q.Int(1) <= now) throw ApiError(400, ApiCode::UploadNotFound, "The upload of '" + n + "' has expired");
    if (q.Int(0) != 0) throw ApiError(400, ApiCode::UploadIncomplete, "The bytes of '" + n + "' have not been sent");
  }
  nlohmann::json metadata = nlohmann::json::object();
  Transaction tx(db_);
  for (const auto& n : names) {
    Stmt(db_, "INSERT OR REPLACE INTO files SELECT entity_id, name, data FROM uploads WHERE entity_id = ? AND name = ?")
        .Bind(entity)
        .Bind(n)
        .Run();
    Stmt(db_, "DELETE FROM uploads WHERE entity_id = ? AND name = ?").Bind(entity).Bind(n).Run();
    Stmt s(db_, "SELECT length(data) FROM files WHERE entity_id = ? AND name = ?");
    s.Bind(entity).Bind(n);
    s.Step();
    metadata[n] = {{"fileName", n}, {"size", s.Int(0)}, {"lastModified", NowIso()}};
  }
  Stmt(db_, "UPDATE accounts SET profile_version = profile_version + 1 WHERE player_id = ?").Bind(player).Run();
  tx.Commit();
  Stmt q(db_, "SELECT profile_version FROM accounts WHERE player_id = ?");
  q.Bind(player);
  q.Step();
  return {{"entity", body["entity"]}, {"profileVersion", q.Int(0)}, {"metadata", metadata}};
}

bool BackendStore::PutBlob(const std::string& token, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "UPDATE uploads SET data = ? WHERE token = ? AND expires > ?")
      .BindBlob(bytes)
      .Bind(token)
      .Bind(NowSeconds())
      .Run();
  return sqlite3_changes(db_) > 0;
}

// [SECTION] seeding and inspection

std::string BackendStore::EnsureAccount(const std::string& customId) {
  return SignInWithCustomId({{"customId", customId}, {"createAccount", true}})["playerId"];
}

std::optional<std::string> BackendStore::PlayerOfCustomId(const std::string& customId) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT player_id FROM custom_ids WHERE custom_id = ?");
  q.Bind(customId);
  if (!q.Step()) return std::nullopt;
  return q.Text(0);
}

void BackendStore::SetTitleData(const std::string& title, const std::map<std::string, std::string>& values) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "DELETE FROM title_data WHERE title = ?").Bind(title).Run();
  for (const auto& [k, v] : values)
    Stmt(db_, "INSERT INTO title_data VALUES(?, ?, ?)").Bind(title).Bind(k).Bind(v).Run();
}

void BackendStore::SetPlayerDataValue(const std::string& scope, const std::string& title, const std::string& player,
                                      const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "INSERT OR REPLACE INTO kv_data VALUES(?, ?, ?, ?, ?, ?, 'Private')")
      .Bind(scope)
      .Bind(Title(scope, title))
      .Bind(player)
      .Bind(key)
      .Bind(value)
      .Bind(NowIso())
      .Run();
}

std::optional<std::string> BackendStore::PlayerDataValue(const std::string& scope, const std::string& title,
                                                         const std::string& player, const std::string& key) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT value FROM kv_data WHERE scope = ? AND title = ? AND player_id = ? AND key = ?");
  q.Bind(scope).Bind(Title(scope, title)).Bind(player).Bind(key);
  if (!q.Step()) return std::nullopt;
  return q.Text(0);
}

std::optional<std::string> BackendStore::DataPermission(const std::string& scope, const std::string& title,
                                                        const std::string& player, const std::string& key) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT permission FROM kv_data WHERE scope = ? AND title = ? AND player_id = ? AND key = ?");
  q.Bind(scope).Bind(Title(scope, title)).Bind(player).Bind(key);
  if (!q.Step()) return std::nullopt;
  return q.Text(0);
}

void BackendStore::SetLocations(const std::string& player, const nlohmann::json& locations) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "UPDATE accounts SET locations = ? WHERE player_id = ?").Bind(locations.dump()).Bind(player).Run();
}

std::string BackendStore::DisplayName(const std::string& player) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT display_name FROM accounts WHERE player_id = ?");
  q.Bind(player);
  return q.Step() ? q.Text(0) : std::string();
}

std::string BackendStore::ContactEmail(const std::string& player) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT contact_email FROM accounts WHERE player_id = ?");
  q.Bind(player);
  return q.Step() ? q.Text(0) : std::string();
}

std::string BackendStore::EntityOf(const std::string& player) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT entity_id FROM accounts WHERE player_id = ?");
  q.Bind(player);
  return q.Step() ? q.Text(0) : std::string();
}

nlohmann::json BackendStore::Events() {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT player_id, name, body FROM events ORDER BY id");
  nlohmann::json out = nlohmann::json::array();
  while (q.Step())
    out.push_back(
        {{"player", q.Text(0)}, {"name", q.Text(1)}, {"body", nlohmann::json::parse(q.Text(2), nullptr, false)}});
  return out;
}

std::optional<nlohmann::json> BackendStore::EntityObject(const std::string& entity, const std::string& name) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT data FROM entity_objects WHERE entity_id = ? AND name = ?");
  q.Bind(entity).Bind(name);
  if (!q.Step()) return std::nullopt;
  return nlohmann::json::parse(q.Text(0), nullptr, false);
}

std::optional<std::string> BackendStore::FileBytes(const std::string& entity, const std::string& name) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT data FROM files WHERE entity_id = ? AND name = ?");
  q.Bind(entity).Bind(name);
  if (!q.Step()) return std::nullopt;
  return q.Text(0);
}

std::vector<std::string> BackendStore::PendingUploads(const std::string& entity) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT name FROM uploads WHERE entity_id = ? AND expires > ? ORDER BY name");
  q.Bind(entity).Bind(NowSeconds());
  std::vector<std::string> out;
  while (q.Step()) out.push_back(q.Text(0));
  return out;
}

void BackendStore::CountRequest(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++requestCounts_[path];
}

int BackendStore::RequestCount(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = requestCounts_.find(path);
  return it == requestCounts_.end() ? 0 : it->second;
}

}  // namespace devserver
