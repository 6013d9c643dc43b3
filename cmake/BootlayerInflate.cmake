# The payload reader's inflate engine, and libdeflate for the payload benchmark.
#
# BOOTLAYER_PAYLOAD_INFLATE: "auto" uses ISA-L (libisal, pkg-config "libisal") when it is found and
# zlib otherwise; "isal" requires ISA-L; "zlib" keeps the portable zlib reader. The payload writer
# stays on zlib in every case.
set(BOOTLAYER_PAYLOAD_INFLATE "auto" CACHE STRING "Inflate engine of the payload reader: auto | isal | zlib")
set_property(CACHE BOOTLAYER_PAYLOAD_INFLATE PROPERTY STRINGS auto isal zlib)

set(BOOTLAYER_HAVE_ISAL OFF)
if(NOT BOOTLAYER_PAYLOAD_INFLATE STREQUAL "zlib")
  pkg_check_modules(ISAL IMPORTED_TARGET libisal)
  if(NOT ISAL_FOUND)
    # No pkg-config file (a hand-built ISA-L): look for the header and the library directly.
    find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
    find_library(ISAL_LIBRARY isal)
    if(ISAL_INCLUDE_DIR AND ISAL_LIBRARY)
      add_library(PkgConfig::ISAL UNKNOWN IMPORTED)
      set_target_properties(PkgConfig::ISAL PROPERTIES IMPORTED_LOCATION "${ISAL_LIBRARY}"
                                                       INTERFACE_INCLUDE_DIRECTORIES "${ISAL_INCLUDE_DIR}")
      set(ISAL_FOUND ON)
    endif()
  endif()
  if(ISAL_FOUND)
    set(BOOTLAYER_HAVE_ISAL ON)
  elseif(BOOTLAYER_PAYLOAD_INFLATE STREQUAL "isal")
    message(FATAL_ERROR "BOOTLAYER_PAYLOAD_INFLATE=isal, but ISA-L (libisal-dev) was not found")
  endif()
endif()
if(BOOTLAYER_HAVE_ISAL)
  message(STATUS "Payload inflate: ISA-L")
else()
  message(STATUS "Payload inflate: zlib")
endif()

pkg_check_modules(LIBDEFLATE IMPORTED_TARGET libdeflate)
