// Readers of the two small content texts: the content version file and the built-in bundle list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace content_texts {

// The content version a res_version.txt holds: a 32-bit decimal integer with an optional
// leading sign and white space around it; none for anything else.
std::optional<int> ParseContentVersion(std::string_view text);

// The primary keys a BuiltinBundles/AssetBundleNames.json lists: a JSON array of texts. Anything
// else (not JSON, not an array, an item that is not a text) gives an empty list.
std::vector<std::string> ParseBuiltinBundleList(std::string_view text);

}  // namespace content_texts
