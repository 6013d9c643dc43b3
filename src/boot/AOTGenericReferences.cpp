// AOTGenericReferences: instantiates the game assembly's generic containers.
#include "boot/AOTGenericReferences.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_set>

// Kept in the library whether or not the component's body is optimised away.
template class std::list<int32_t>;
template class std::list<std::string>;
template class std::unordered_set<int32_t>;

void AOTGenericReferences::Awake() {
  { std::list<int32_t> ints; }
  { std::list<std::string> texts; }
  { std::unordered_set<int32_t> set; }
}
