// Reflection registration of the content system's members.
#include "resources/ContentReflection.h"

#include <memory>
#include <string>
#include <vector>

#include "boot/ReflectionUtils.h"
#include "platform/content/ContentSystem.h"

namespace content {

// Makes selected content system members reachable by name through ReflectionUtils, private ones by
// member pointer and HashLocation by a getter lambda. The strings are the lookup keys, so renaming
// a C++ member does not change them.
void ContentReflection::Register() {
  ReflectionUtils::Register<ContentSystem>("ContentSystem")
      .PrivateStaticField("m_Instance", &ContentSystem::m_Instance);
  ReflectionUtils::Register<ContentSystemImpl>("ContentSystemImpl")
      .PrivateField("m_ResourceLocators", &ContentSystemImpl::m_ResourceLocators);
  ReflectionUtils::Register<ResourceLocatorInfo>("ResourceLocatorInfo")
      .PublicProperty("HashLocation", [](const ResourceLocatorInfo& i) { return i.HashLocation(); });
  ReflectionUtils::Register<ResourceLocation>("ResourceLocation")
      .PrivateField("m_Name", &ResourceLocation::m_Name)
      .PrivateField("m_InternalId", &ResourceLocation::m_InternalId);
}

namespace {
// Register returns void, so the comma expression supplies the bool. Initialising this constant
// runs the registration without an explicit call.
const bool kRegistered = (ContentReflection::Register(), true);
}  // namespace

}  // namespace content
