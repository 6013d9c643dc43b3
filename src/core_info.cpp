// Identity of the subsystem library, so it always has at least one translation unit.
namespace bootlayer {
extern const char* const kCoreLibraryName = "bootlayer_core";
}
