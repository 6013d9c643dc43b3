// The document-tree catalog reader the content system used before (the benchmark's reference).
#pragma once

#include <string>

#include "platform/content/ContentSystem.h"

namespace bench_reference {

// The same result and errors as content::ParseCatalog (without its size limit), read through a
// document tree of the whole text.
content::ParsedCatalog DocumentTreeParseCatalog(const std::string& text, const std::string& source);

}  // namespace bench_reference
