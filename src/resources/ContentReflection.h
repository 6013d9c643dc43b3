// Makes the content system's private state reachable by member names through ReflectionUtils
// (the remote catalog location is read that way). Registered once when the library loads.
#pragma once

namespace content {

struct ContentReflection {
  // Registers ContentSystem::m_Instance, ContentSystemImpl::m_ResourceLocators,
  // ResourceLocatorInfo::HashLocation (property) and ResourceLocation::m_Name / m_InternalId.
  static void Register();
};

}  // namespace content
