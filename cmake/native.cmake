# x86-64 Linux: the portable code, its tests under ASan and UBSan, benchmarks.

# The fuzz preset builds the libFuzzer targets and nothing else.
option(VELTHANE_FUZZ "build only the fuzz targets (clang and libFuzzer)" OFF)
if(VELTHANE_FUZZ)
  add_subdirectory(fuzz)
  return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

set(SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# Two copies of each portable library: sanitized for the tests, plain for the benchmarks.
function(velthane_portable_library name sources sanitized)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  if(sanitized)
    target_compile_options(${name} PUBLIC ${SANITIZE})
    target_link_options(${name} PUBLIC ${SANITIZE})
  endif()
endfunction()

velthane_portable_library(velthane_metric "${VELTHANE_METRIC_SOURCES}" OFF)
target_compile_options(velthane_metric PRIVATE ${VELTHANE_PLUGIN_FLAGS})
velthane_portable_library(velthane_metric_checked "${VELTHANE_METRIC_SOURCES}" ON)
target_compile_options(velthane_metric_checked PRIVATE ${VELTHANE_PLUGIN_FLAGS})
velthane_portable_library(velthane_clip_checked "${VELTHANE_CLIP_SOURCES}" ON)
# The reader picks its conversion kernels with the metric's processor detection.
target_link_libraries(velthane_clip_checked PUBLIC velthane_metric_checked)
velthane_portable_library(velthane_comb_harness "${VELTHANE_HARNESS_SOURCES}" OFF)
target_link_libraries(velthane_comb_harness PUBLIC velthane_metric)
velthane_portable_library(velthane_comb_harness_checked "${VELTHANE_HARNESS_SOURCES}" ON)
target_link_libraries(velthane_comb_harness_checked PUBLIC velthane_metric_checked)
velthane_portable_library(velthane_clip "${VELTHANE_CLIP_SOURCES}" OFF)
target_link_libraries(velthane_clip PUBLIC velthane_metric)

add_subdirectory(tests)

# Benchmarks of the comb kernels.
find_package(benchmark REQUIRED)
add_subdirectory(bench)
