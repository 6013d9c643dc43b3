// By-name readers of the content system's private state (its friend), for GetRemoteLocation.
#pragma once

#include <any>
#include <string>

#include "platform/content/ContentSystem.h"

namespace content {

struct ContentReflection {
  // The non-public static `name` of the class named `type`; empty when there is none.
  static std::any GetStatic(const std::string& type, const std::string& name);
  // The non-public instance field `name` of subject; empty when there is none.
  static std::any GetPrivateField(const std::any& subject, const std::string& name);
  // The public instance property `name` of subject; empty when there is none.
  static std::any GetPublicProperty(const std::any& subject, const std::string& name);
};

}  // namespace content
