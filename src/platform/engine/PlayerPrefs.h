// Player preferences: typed int / float / string values kept in memory and made durable by Save().
//
// Reads come from memory (loaded from the store on first use). Writes stay in memory until
// Save() or an orderly engine shutdown; a process that dies before then loses them. The store is
// the SQLite file <persistentDataPath>/prefs.sqlite, written in one transaction per save, so a
// crash leaves it holding either the old or the new values, never a mix.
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
  // as an error and the changes stay pending for the next save.
  static void Save();

  // Drops the in-memory state, unsaved changes included; the next use reads the store again.
  static void Reload();
  // The store's file for the current persistent data path.
  static std::string StorePath();
};

}  // namespace engine
