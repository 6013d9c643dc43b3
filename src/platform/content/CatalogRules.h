// The rules that catalog values are read by, shared by the content system's catalog reader and
// the content build (which checks its sources with them, so that it never writes a catalog the
// client refuses).
//
//   try {
//     auto options = content::ReadBundleOptions(bundleObject);
//   } catch (const content::CatalogValueError& e) {
//     report(e.key(), e.value(), e.what());   // "timeout", "\"abc\"", "'timeout' is not a whole number"
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/content/Location.h"

namespace content {

// A member whose value the rules refuse. key() is the member's name, value() the value as JSON
// text (shortened when long), problem() what is wrong with it ("is not a whole number"); what()
// is the reader's text: "'<key>' <problem>", or a message of its own.
class CatalogValueError : public std::runtime_error {
 public:
  CatalogValueError(std::string key, const nlohmann::json& value, std::string problem);
  CatalogValueError(std::string key, const nlohmann::json& value, std::string problem, const std::string& message);
  const std::string& key() const { return key_; }
  const std::string& value() const { return value_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string key_, value_, problem_;
};

// The request options of a bundle location from the members of its "bundle" object: every member
// but "bundleName" is optional (docs/content-format.md). Throws CatalogValueError for a member of
// the wrong kind or out of range, a missing bundle name, and a bundle name or hash that cannot
// stand as a file name.
std::shared_ptr<AssetBundleRequestOptions> ReadBundleOptions(const nlohmann::json& bundle);

// A list of texts (a location's "keys" and "dependencies", the catalog's "providers"). Throws
// CatalogValueError("<key>", list, "is not a list" or "holds something other than a text").
std::vector<std::string> ReadTextList(const nlohmann::json& list, const char* key);

}  // namespace content
