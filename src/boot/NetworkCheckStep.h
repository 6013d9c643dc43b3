// NetworkCheckStep: the steps of the loading screen's start-up road, in order.
#pragma once

#include <cstdint>

enum class NetworkCheckStep : int32_t {
  none = 0,         // the screen has not started
  waitLogin = 1,    // started; the sign-in decision is pending
  startLogin = 2,   // the backend sign-in runs
  startUpdate = 3,  // the resource system starts and checks for content updates
  end = 4,          // the resource phase is over; hand over once no download runs
};

const char* NameOf(NetworkCheckStep step);

// The progress-bar value a step eases towards (0 for a value outside the enumeration).
float ProgressTargetOf(NetworkCheckStep step);
