// IOSToolsManager: a shared component with no behaviour beyond being the one instance.
#pragma once

#include "boot/ComponentSingleton.h"

namespace Corvana::Framework::Core::Platform {

class IOSToolsManager : public Solvane::ComponentSingleton<IOSToolsManager> {};

}  // namespace Corvana::Framework::Core::Platform
