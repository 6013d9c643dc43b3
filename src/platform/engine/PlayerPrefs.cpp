// Player preferences in memory, saved to SQLite.
#include "platform/engine/PlayerPrefs.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

using Value = std::variant<int, float, std::string>;
enum ValueType { kInt = 0, kFloat = 1, kString = 2 };

// How long a read or a save waits for another process's lock on the store. A read happens once
// per run and decides what the run believes is stored, so it may wait; a save from a frame must
// not hold the frame, and its changes stay pending for the next one; the save at shutdown is the
// last chance.
constexpr int kReadBusyMs = 2000;
constexpr int kFrameSaveBusyMs = 100;
constexpr int kShutdownSaveBusyMs = 2000;

struct Store {
  std::recursive_mutex mutex;
  bool loaded = false;
  bool readable = true;  // false: the store exists but could not be read
  std::string path;      // store the values came from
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

// An SQLite failure with its primary result code.
struct SqlError : std::runtime_error {
  int code;
  SqlError(int c, const std::string& what) : std::runtime_error(what), code(c & 0xff) {}
  bool Damaged() const { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_FORMAT; }
  bool Locked() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
};

struct Db {
  sqlite3* db = nullptr;
  ~Db() {
    if (db) sqlite3_close(db);
  }
  [[noreturn]] void Fail(int rc) const { throw SqlError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)); }
  void Exec(const char* sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
      std::string err = msg ? msg : sqlite3_errmsg(db);
      sqlite3_free(msg);
      throw SqlError(rc, err);
    }
  }
};

struct Stmt {
  sqlite3_stmt* st = nullptr;
  Stmt(Db& d, const char* sql) {
    int rc = sqlite3_prepare_v2(d.db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) d.Fail(rc);
  }
  ~Stmt() { sqlite3_finalize(st); }
};

// Durability: the store keeps SQLite's rollback journal (DELETE mode) with synchronous=EXTRA, so
// a commit syncs the journal, the database and, once the journal is deleted, its folder: a save
// that returned is not undone by a power loss (FULL would leave the journal's removal unsynced,
// and a power loss right after a commit could roll the commit back).
// A database that is not of the store's shape: every save would fail, or duplicate keys.
struct WrongShape : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Throws WrongShape unless the object named prefs is absent (it is then created) or is the table
// the store creates: the columns key (its primary key), type and value, and no trigger on it.
void CheckShape(Db& d) {
  std::optional<std::string> kind;
  {
    Stmt q(d, "SELECT type FROM sqlite_master WHERE lower(name) = 'prefs' AND type IN ('table', 'view', 'index')");
    int rc = sqlite3_step(q.st);
    if (rc == SQLITE_ROW)
      kind = reinterpret_cast<const char*>(sqlite3_column_text(q.st, 0));
    else if (rc != SQLITE_DONE)
      d.Fail(rc);
  }
  if (!kind) return;
  if (*kind != "table")
    throw WrongShape(fmt::format("'prefs' is {} {}, not a table", *kind == "index" ? "an" : "a", *kind));

  std::vector<std::string> columns;
  bool keyIsPrimary = false;
  int primaryColumns = 0;
  {
    Stmt q(d, "SELECT name, pk FROM pragma_table_info('prefs')");
    int rc;
    while ((rc = sqlite3_step(q.st)) == SQLITE_ROW) {
      columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q.st, 0)));
      if (sqlite3_column_int(q.st, 1) > 0) {
        ++primaryColumns;
        if (columns.back() == "key") keyIsPrimary = true;
      }
    }
    if (rc != SQLITE_DONE) d.Fail(rc);
  }
  if (columns != std::vector<std::string>{"key", "type", "value"})
    throw WrongShape(fmt::format("table 'prefs' has the columns ({}), not (key, type, value)", Joined(columns)));
  if (!keyIsPrimary || primaryColumns != 1) throw WrongShape("'key' is not the primary key of table 'prefs'");

  std::vector<std::string> triggers;
  {
    Stmt q(d, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND lower(tbl_name) = 'prefs' ORDER BY name");
    int rc;
    while ((rc = sqlite3_step(q.st)) == SQLITE_ROW)
      triggers.push_back(fmt::format("'{}'", reinterpret_cast<const char*>(sqlite3_column_text(q.st, 0))));
    if (rc != SQLITE_DONE) d.Fail(rc);
  }
  if (!triggers.empty())
    throw WrongShape(
        fmt::format("table 'prefs' has {} ({})", triggers.size() == 1 ? "a trigger" : "triggers", Joined(triggers)));
}

void Open(Db& d, const std::string& path, bool create, int busyMs) {
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &d.db, flags, nullptr);
  if (rc != SQLITE_OK) d.Fail(rc);
  sqlite3_busy_timeout(d.db, busyMs);
  d.Exec("PRAGMA synchronous=EXTRA");
  CheckShape(d);
  d.Exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value)");
}

void ReadValues(Store& s) {
  Db d;
  Open(d, s.path, false, kReadBusyMs);
  Stmt q(d, "SELECT key, type, value FROM prefs");
  int rc;
  while ((rc = sqlite3_step(q.st)) == SQLITE_ROW) {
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
  if (rc != SQLITE_DONE) d.Fail(rc);
}

// A name beside path that nothing has: "<path>.damaged", else "<path>.damaged2" and on.
std::string AsideName(const std::string& path) {
  std::error_code ec;
  std::string aside = path + ".damaged";
  for (int n = 2; fs::symlink_status(aside, ec).type() != fs::file_type::not_found && n < 1000; ++n)
    aside = fmt::format("{}.damaged{}", path, n);
  return aside;
}

// Renames a damaged store, or one of the wrong shape (state says which), and its journal out of
// the way so that the next save starts a new one; true when it is out of the way.
bool SetAside(Store& s, const std::string& why, const char* state = "is damaged") {
  std::error_code ec;
  std::string aside = AsideName(s.path);
  fs::rename(s.path, aside, ec);
  if (ec) {
    Debug::LogError(fmt::format("PlayerPrefs: the store '{}' {} ({}) and cannot be set aside: {}", s.path, state, why,
                                ec.message()));
    return false;
  }
  std::error_code journalEc;
  if (fs::symlink_status(s.path + "-journal", journalEc).type() != fs::file_type::not_found)
    fs::rename(s.path + "-journal", aside + "-journal", journalEc);
  Debug::LogWarning(fmt::format("PlayerPrefs: the store '{}' {} ({}); set it aside as '{}' and started a new one",
                                s.path, state, why, aside));
  return true;
}

// Something other than a file where the store's rollback journal goes (a folder, say) fails every
// write; it holds no journal, so it is renamed out of the way and the store is kept.
void SetAsideJournalThatIsNoFile(const Store& s) {
  const std::string journal = s.path + "-journal";
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(journal, ec).type();
  if (ec || type == fs::file_type::not_found || type == fs::file_type::regular) return;
  const std::string aside = AsideName(journal);
  fs::rename(journal, aside, ec);
  if (ec) {
    Debug::LogError(fmt::format("PlayerPrefs: the store's journal '{}' is not a file and cannot be set aside: {}",
                                journal, ec.message()));
    return;
  }
  Debug::LogWarning(
      fmt::format("PlayerPrefs: the store's journal '{}' is not a file; set it aside as '{}'", journal, aside));
}

// Reads the store into s.values. Never throws: a store that is damaged is set aside (the run
// starts empty, as a first start would), one that cannot be read at all leaves s.readable false.
void Load(Store& s) {
  SetAsideJournalThatIsNoFile(s);
  std::error_code ec;
  fs::file_status status = fs::status(s.path, ec);
  if (status.type() == fs::file_type::not_found) return;
  auto unreadable = [&](const std::string& why) {
    s.values.clear();
    s.readable = false;
    Debug::LogError(
        fmt::format("PlayerPrefs: cannot read '{}': {}; the stored values are not used in this run", s.path, why));
  };
  if (ec) return unreadable(ec.message());
  if (status.type() != fs::file_type::regular) {
    if (!SetAside(s, "not a file")) s.readable = false;
    return;
  }
  try {
    ReadValues(s);
  } catch (const SqlError& e) {
    s.values.clear();
    if (e.Damaged()) {
      if (!SetAside(s, e.what())) s.readable = false;
    } else if (e.Locked()) {
      unreadable(fmt::format("locked by another process (waited {} ms)", kReadBusyMs));
    } else {
      unreadable(e.what());
    }
  } catch (const WrongShape& e) {
    s.values.clear();
    if (!SetAside(s, e.what(), "has the wrong shape")) s.readable = false;
  } catch (const std::exception& e) {
    unreadable(e.what());
  }
}

void SaveShutdown();
void SaveWithin(int busyMs);

// Loads the store of the current data path on first use (and again when the path changed, as it
// does between tests); hooks the save into the current engine's shutdown.
Store& Ready(bool hook = true) {
  Store& s = S();
  std::string path = PlayerPrefs::StorePath();
  if (!s.loaded || s.path != path) {
    s.values.clear();
    s.pending.clear();
    s.clearAll = false;
    s.readable = true;
    s.path = path;
    s.loaded = true;
    Load(s);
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
  if (s.loaded) SaveWithin(kShutdownSaveBusyMs);
  // The next engine reads the store afresh.
  s.loaded = false;
  s.readable = true;
  s.values.clear();
  s.pending.clear();
  s.clearAll = false;
}

void SaveWithin(int busyMs) {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  Ready(false);
  if (s.pending.empty() && !s.clearAll) return;
  try {
    fs::path file(s.path);
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    Db d;
    Open(d, s.path, true, busyMs);
    d.Exec("BEGIN IMMEDIATE");
    try {
      if (s.clearAll) d.Exec("DELETE FROM prefs");
      Stmt put(d, "INSERT OR REPLACE INTO prefs (key, type, value) VALUES (?1, ?2, ?3)");
      Stmt del(d, "DELETE FROM prefs WHERE key = ?1");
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
        if (int rc = sqlite3_step(st); rc != SQLITE_DONE) d.Fail(rc);
      }
      d.Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    s.pending.clear();
    s.clearAll = false;
  } catch (const SqlError& e) {
    if (e.Locked())
      Debug::LogWarning(
          fmt::format("PlayerPrefs: '{}' is locked by another process (waited {} ms); the changes stay "
                      "pending for the next save",
                      s.path, busyMs));
    else
      Debug::LogError(fmt::format("PlayerPrefs: cannot save '{}': {}", s.path, e.what()));
  } catch (const std::exception& e) {
    Debug::LogError(fmt::format("PlayerPrefs: cannot save '{}': {}", s.path, e.what()));
  }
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
  return (fs::path(dir.empty() ? "." : dir) / "prefs.sqlite").string();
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

void PlayerPrefs::Save() { SaveWithin(kFrameSaveBusyMs); }

bool PlayerPrefs::IsStoreReadable() {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  Ready();
  return s.readable;
}

void PlayerPrefs::Reload() {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  s.loaded = false;
  s.readable = true;
  s.values.clear();
  s.pending.clear();
  s.clearAll = false;
}

}  // namespace engine
