// NetworkCheckStep names and bar targets.
#include "boot/NetworkCheckStep.h"

const char* NameOf(NetworkCheckStep step) {
  switch (step) {
    case NetworkCheckStep::none: return "none";
    case NetworkCheckStep::waitLogin: return "waitLogin";
    case NetworkCheckStep::startLogin: return "startLogin";
    case NetworkCheckStep::startUpdate: return "startUpdate";
    case NetworkCheckStep::end: return "end";
  }
  return "";
}

float ProgressTargetOf(NetworkCheckStep step) {
  switch (step) {
    case NetworkCheckStep::waitLogin: return 0.2f;
    case NetworkCheckStep::startLogin: return 0.4f;
    case NetworkCheckStep::startUpdate: return 0.8f;
    case NetworkCheckStep::end: return 1.0f;
    case NetworkCheckStep::none: break;
  }
  return 0.0f;
}
