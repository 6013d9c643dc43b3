// Static state of ResourceInfo.
#include "resources/ResourceInfo.h"

std::optional<std::string> ResourceInfo::BaseUrl;
