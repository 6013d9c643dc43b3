// By-name readers of the content system's private state, for ResourceSystem::GetRemoteLocation.
#include "resources/ContentReflection.h"

#include <stdexcept>

namespace content {

std::any ContentReflection::GetStatic(const std::string& type, const std::string& name) {
  if (type == "ContentSystem" && name == "m_Instance")
    return ContentSystem::m_Instance ? std::any(ContentSystem::m_Instance) : std::any();
  return {};
}

std::any ContentReflection::GetPrivateField(const std::any& subject, const std::string& name) {
  if (const auto* impl = std::any_cast<ContentSystemImpl*>(&subject)) {
    if (name == "m_ResourceLocators" && *impl) return &(*impl)->m_ResourceLocators;
    return {};
  }
  if (const auto* loc = std::any_cast<std::shared_ptr<ResourceLocation>>(&subject)) {
    if (!*loc) return {};
    if (name == "m_Name") return (*loc)->m_Name;
    if (name == "m_InternalId") return (*loc)->m_InternalId;
    return {};
  }
  return {};
}

std::any ContentReflection::GetPublicProperty(const std::any& subject, const std::string& name) {
  if (const auto* info = std::any_cast<const ResourceLocatorInfo*>(&subject)) {
    if (name == "HashLocation" && *info) return (*info)->HashLocation();
  }
  return {};
}

}  // namespace content
