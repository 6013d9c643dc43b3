// Checks for names that come from outside (catalogs, servers) before they become part of a path.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// True when name can stand as one component of a path: not empty, not ".", no "/" or "\", no
// "..", no control characters (NUL included). Such a name names an entry inside the folder it is
// joined to, never the folder itself or anything outside it.
bool IsSafePathComponent(std::string_view name);

// Throws std::invalid_argument("<what> '<name>' cannot be used in a path: <reason>") unless
// IsSafePathComponent(name).
void RequireSafePathComponent(std::string_view name, std::string_view what);

}  // namespace engine
