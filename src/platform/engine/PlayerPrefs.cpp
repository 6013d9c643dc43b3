// Player preferences in memory, saved to SQLite.
#include "platform/engine/PlayerPrefs.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"

namespace engine {

namespace {

using Value = std::variant<int, float, std::string>;
enum ValueType { kInt = 0, kFloat = 1, kString = 2 };

struct Store {
  std::recursive_mutex mutex;
  bool loaded = false;
  std::string path;                                     // store the values came from
  std::map<std::string, Value> values;
  std::map<std::string, std::optional<Value>> pending;  // changed (value) or deleted (none)
  bool clearAll = false;                                // DeleteAll since the last save
  // Alive while the engine that holds our shutdown hook keeps it (the hook owns the token), so a
  // later engine, even one at the same address, gets its own hook, and a dying one never a second.
  std::weak_ptr<int> hookToken;
};

Store& S() {
  static Store s;
  return s;
}

struct Db {
  sqlite3* db = nullptr;
  ~Db() {
    if (db) sqlite3_close(db);
  }
  void Exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string err = msg ? msg : sqlite3_errmsg(db);
      sqlite3_free(msg);
      throw std::runtime_error(err);
    }
  }
};

struct Stmt {
  sqlite3_stmt* st = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(st); }
};

void Open(Db& d, const std::string& path, bool create) {
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &d.db, flags, nullptr) != SQLITE_OK)
    throw std::runtime_error(d.db ? sqlite3_errmsg(d.db) : "cannot open");
  sqlite3_busy_timeout(d.db, 2000);
  d.Exec("PRAGMA synchronous=FULL");
  d.Exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value)");
}

void SaveShutdown();

// Loads the store of the current data path on first use (and again when the path changed, as it
// does between tests); hooks the save into the current engine's shutdown.
Store& Ready(bool hook = true) {
  Store& s = S();
  std::string path = PlayerPrefs::StorePath();
  if (!s.loaded || s.path != path) {
    s.values.clear();
    s.pending.clear();
    s.clearAll = false;
    s.path = path;
    s.loaded = true;
    if (std::filesystem::exists(path)) {
      try {
        Db d;
        Open(d, path, false);
        Stmt q(d.db, "SELECT key, type, value FROM prefs");
        while (sqlite3_step(q.st) == SQLITE_ROW) {
          std::string key(reinterpret_cast<const char*>(sqlite3_column_blob(q.st, 0)), sqlite3_column_bytes(q.st, 0));
          switch (sqlite3_column_int(q.st, 1)) {
            case kInt: s.values[key] = static_cast<int>(sqlite3_column_int64(q.st, 2)); break;
            case kFloat: s.values[key] = static_cast<float>(sqlite3_column_double(q.st, 2)); break;
            case kString: {
              const auto* p = static_cast<const char*>(sqlite3_column_blob(q.st, 2));
              s.values[key] = std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(q.st, 2)));
              break;
            }
            default: break;
          }
        }
      } catch (const std::exception& e) {
        Debug::LogError(fmt::format("PlayerPrefs: cannot read '{}': {}", path, e.what()));
      }
    }
  }
  Engine* e = Engine::TryCurrent();
  if (hook && e && s.hookToken.expired()) {
    auto token = std::make_shared<int>(0);
    s.hookToken = token;
    e->AddShutdownHook([token] { SaveShutdown(); });
  }
  return s;
}

void SaveShutdown() {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  if (s.loaded) PlayerPrefs::Save();
  // The next engine reads the store afresh.
  s.loaded = false;
  s.values.clear();
  s.pending.clear();
  s.clearAll = false;
}

void Set(const std::string& key, Value v) {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  Ready();
  s.values[key] = v;
  s.pending[key] = std::move(v);
}

template <typename T>
T Get(const std::string& key, const T& fallback) {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  Ready();
  auto it = s.values.find(key);
  if (it == s.values.end()) return fallback;
  if (const T* v = std::get_if<T>(&it->second)) return *v;
  return fallback;
}

}  // namespace

std::string PlayerPrefs::StorePath() {
  const std::string& dir = Application::persistentDataPath();
  return (std::filesystem::path(dir.empty() ? "." : dir) / "prefs.sqlite").string();
}

void PlayerPrefs::SetInt(const std::string& key, int value) { Set(key, value); }
int PlayerPrefs::GetInt(const std::string& key, int defaultValue) { return Get<int>(key, defaultValue); }
void PlayerPrefs::SetFloat(const std::string& key, float value) { Set(key, value); }
float PlayerPrefs::GetFloat(const std::string& key, float defaultValue) { return Get<float>(key, defaultValue); }
void PlayerPrefs::SetString(const std::string& key, const std::string& value) { Set(key, value); }
std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue) {
  return Get<std::string>(key, defaultValue);
}

bool PlayerPrefs::HasKey(const std::string& key) {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  Ready();
  return s.values.count(key) != 0;
}

void PlayerPrefs::DeleteKey(const std::string& key) {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  Ready();
  s.values.erase(key);
  s.pending[key] = std::nullopt;
}

void PlayerPrefs::DeleteAll() {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  Ready();
  s.values.clear();
  s.pending.clear();
  s.clearAll = true;
}

void PlayerPrefs::Save() {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  Ready(false);
  if (s.pending.empty() && !s.clearAll) return;
  try {
    std::filesystem::path file(s.path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    Db d;
    Open(d, s.path, true);
    d.Exec("BEGIN IMMEDIATE");
    try {
      if (s.clearAll) d.Exec("DELETE FROM prefs");
      Stmt put(d.db, "INSERT OR REPLACE INTO prefs (key, type, value) VALUES (?1, ?2, ?3)");
      Stmt del(d.db, "DELETE FROM prefs WHERE key = ?1");
      for (auto& [key, value] : s.pending) {
        sqlite3_stmt* st = value ? put.st : del.st;
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (value) {
          sqlite3_bind_int(st, 2, static_cast<int>(value->index()));
          if (auto* i = std::get_if<int>(&*value)) sqlite3_bind_int64(st, 3, *i);
          if (auto* f = std::get_if<float>(&*value)) sqlite3_bind_double(st, 3, *f);
          if (auto* t = std::get_if<std::string>(&*value))
            sqlite3_bind_text(st, 3, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
        }
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(d.db));
      }
      d.Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    s.pending.clear();
    s.clearAll = false;
  } catch (const std::exception& e) {
    Debug::LogError(fmt::format("PlayerPrefs: cannot save '{}': {}", s.path, e.what()));
  }
}

void PlayerPrefs::Reload() {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  s.loaded = false;
  s.values.clear();
  s.pending.clear();
  s.clearAll = false;
}

}  // namespace engine
