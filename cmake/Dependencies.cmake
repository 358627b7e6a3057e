# Finds the libraries the build needs. When one is missing, the message names
# the Debian package that provides it (scripts/setup.sh installs them all).

function(nk_missing_dependency what package)
  message(FATAL_ERROR "${what} was not found. Install the Debian package ${package} "
    "(apt-get install ${package}), or run scripts/setup.sh as root to install every build dependency.")
endfunction()

# zstd is linked statically by default, so that the extension module works
# on a machine without libzstd (Debian's libzstd-dev ships libzstd.a).
option(NK_STATIC_ZSTD "Link zstd statically" ON)
find_path(NK_ZSTD_INCLUDE_DIR zstd.h)
if(NK_STATIC_ZSTD)
  find_library(NK_ZSTD_STATIC_LIBRARY NAMES libzstd.a)
  set(NK_ZSTD_LIBRARY "${NK_ZSTD_STATIC_LIBRARY}")
else()
  find_library(NK_ZSTD_SHARED_LIBRARY NAMES zstd)
  set(NK_ZSTD_LIBRARY "${NK_ZSTD_SHARED_LIBRARY}")
endif()
if(NOT NK_ZSTD_INCLUDE_DIR OR NOT NK_ZSTD_LIBRARY)
  nk_missing_dependency("zstd" libzstd-dev)
endif()
add_library(nk::zstd UNKNOWN IMPORTED)
set_target_properties(nk::zstd PROPERTIES
  IMPORTED_LOCATION "${NK_ZSTD_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${NK_ZSTD_INCLUDE_DIR}")
if(NK_STATIC_ZSTD)
  # The archive is compiled for executables, not shared objects: its symbols
  # must stay local to whatever links it, which also keeps another zstd
  # loaded into the same process from standing in for ours.
  set_property(TARGET nk::zstd PROPERTY INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,libzstd.a")
endif()

# Big integer constants are converted to and from text and bytes by GMP,
# whose algorithms stay fast at millions of digits.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(GMP QUIET IMPORTED_TARGET gmp)
endif()
if(NOT GMP_FOUND)
  nk_missing_dependency("GMP" libgmp-dev)
endif()

find_package(fmt QUIET)
if(NOT fmt_FOUND)
  nk_missing_dependency("fmt" libfmt-dev)
endif()

find_package(Boost 1.74 QUIET CONFIG COMPONENTS headers)
if(NOT Boost_FOUND)
  nk_missing_dependency("Boost (1.74 or later)" libboost-dev)
endif()

find_package(Threads REQUIRED)

if(NK_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    nk_missing_dependency("GoogleTest" libgtest-dev)
  endif()
endif()
