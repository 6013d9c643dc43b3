// Player preferences: typed int / float / string values kept in memory and made durable by Save().
//
// Reads come from memory (loaded from the store on first use). Writes stay in memory until
// Save() or an orderly engine shutdown; a process that dies before then loses them. The store is
// the SQLite file <persistentDataPath>/prefs.sqlite, written in one transaction per save, so a
// crash leaves it holding either the old or the new values, never a mix. Durability: rollback
// journal with synchronous=EXTRA, so a save that returned survives a power loss too.
//
// Store failures never escape as exceptions; they are logged with the prefix "PlayerPrefs: ".
// A damaged store (not a database, truncated, a folder in its place) is renamed beside itself
// ("prefs.sqlite.damaged") with a warning naming both files, and a new one is started; so is a
// database of the wrong shape (its prefs table another kind of object, with other columns, without
// its key, or with a trigger). Something other than a file where the store's journal goes
// ("prefs.sqlite-journal", a folder say) is set aside the same way and the store kept. A store
// that exists but cannot be read (locked by another process past a bounded wait, no
// permission) is logged as an error and its values are not used in this run: IsStoreReadable()
// then answers false, and reads give their defaults.
//
//   engine::PlayerPrefs::SetInt("network_is_first_open", 1);
//   engine::PlayerPrefs::Save();
//   int v = engine::PlayerPrefs::GetInt("network_is_first_open", 0);
//
// A value read as another type than it was stored with gives the default. Main thread only.
#pragma once

#include <string>

namespace engine {

class PlayerPrefs {
 public:
  static void SetInt(const std::string& key, int value);
  static int GetInt(const std::string& key, int defaultValue = 0);
  static void SetFloat(const std::string& key, float value);
  static float GetFloat(const std::string& key, float defaultValue = 0.0f);
  static void SetString(const std::string& key, const std::string& value);
  static std::string GetString(const std::string& key, const std::string& defaultValue = "");

  static bool HasKey(const std::string& key);
  static void DeleteKey(const std::string& key);
  static void DeleteAll();

  // Writes the changes since the last save to the store (one transaction). A failure is logged
  // as an error and the changes stay pending for the next save; a store locked by another
  // process is waited for briefly (not for seconds), then logged as a warning, changes pending.
  static void Save();
  // False when the store exists but could not be read in this run: the values read are defaults,
  // not the stored ones, and must not be taken for a first start. Loads the store if needed.
  static bool IsStoreReadable();

  // Drops the in-memory state, unsaved changes included; the next use reads the store again.
  static void Reload();
  // The store's file for the current persistent data path.
  static std::string StorePath();
};

}  // namespace engine
