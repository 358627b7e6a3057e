# Growth tests measure how the time of a step grows with its input: the ratio
# of CPU times at two sizes (nkinstr/tests/growth.hpp). They carry the ctest
# label `growth`, so that `ctest -L growth` runs only them and
# `ctest -LE growth` skips them; by default they run with the rest. They are
# known by name: a test whose name says its work is linear or subquadratic.
set(NK_GROWTH_TEST_FILTER "*Linear*:*Subquadratic*")

# gtest_discover_tests for `target`, the growth tests labelled.
# (TEST_FILTER needs CMake 3.22; an older CMake runs them unlabelled.)
function(nk_discover_tests target)
  if(CMAKE_VERSION VERSION_LESS 3.22)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${NK_GROWTH_TEST_FILTER}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${NK_GROWTH_TEST_FILTER}"
    PROPERTIES LABELS growth)
endfunction()
