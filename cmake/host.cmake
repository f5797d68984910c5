# Host build rules: the simulator, native unit tests and fuzz targets.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
add_compile_options(-Wall -Wextra)

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)

set(QN48_SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# A test target: sanitized, GoogleTest, registered with CTest under one label, with the
# CTest properties in QN48_TEST_PROPERTIES, when the caller sets it.
function(qn48_host_test name label)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${QN48_SANITIZE})
  target_link_options(${name} PRIVATE ${QN48_SANITIZE})
  target_compile_definitions(${name} PRIVATE QN48_IMAGE_DIR="${QN48_IMAGE_DIR}"
                             QN48_TEST_IMAGE_DIR="${QN48_TEST_IMAGE_DIR}"
                             QN48_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(${name} PRIVATE "${CMAKE_BINARY_DIR}/generated" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label} ${QN48_TEST_PROPERTIES}
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
