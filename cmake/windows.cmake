# Windows: velthane.auf, the stand-in host, and their tests run under Wine.
# The shipped build is the 32-bit one (i686); the same code builds for x86-64
# for machines that cannot run 32-bit programs.

# Wine's loader for this build's programs. Debian's `wine` starts the 32-bit
# loader first whenever it is installed, even for a 64-bit program, and that
# fails where 32-bit programs cannot run; so a 64-bit build names the 64-bit
# loader itself, in a 64-bit prefix, through tools/wine64.sh, which starts it
# with an address space that leaves Wine's fixed pages free. The tests that run
# Wine from scripts take both from WINELOADER and WINEARCH, which Wine reads too.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(VELTHANE_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
  set(VELTHANE_WINE_LOADER ${CMAKE_SOURCE_DIR}/tools/wine64.sh)
  set(VELTHANE_WINE_ENVIRONMENT WINELOADER=${VELTHANE_WINE_LOADER} WINEARCH=win64)
  set(VELTHANE_PE_MACHINE x86-64)
  # A 64-bit program has the whole address space without asking.
  set(VELTHANE_LARGE_ADDRESS_AWARE)
else()
  set(VELTHANE_WINE_LOADER wine)
  set(VELTHANE_WINE_ENVIRONMENT WINEARCH=win32)
  set(VELTHANE_PE_MACHINE i386)
  # The 4 GB a 32-bit program has under a 64-bit system, when it says it can use them.
  set(VELTHANE_LARGE_ADDRESS_AWARE -Wl,--large-address-aware)
endif()

# Every test executable runs through this wrapper: Wine with the build tree's
# own prefix, no debug output, and code page 932.
set(VELTHANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# No runtime DLL beside any of our programs: libgcc, libstdc++ and winpthread go in statically.
add_link_options(-static -static-libgcc -static-libstdc++)

add_library(velthane_metric STATIC ${VELTHANE_METRIC_SOURCES})
target_include_directories(velthane_metric PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(velthane_metric PRIVATE -Wall -Wextra ${VELTHANE_PLUGIN_FLAGS})

add_library(velthane_comb_harness STATIC ${VELTHANE_HARNESS_SOURCES})
target_compile_options(velthane_comb_harness PRIVATE -Wall -Wextra)
target_link_libraries(velthane_comb_harness PUBLIC velthane_metric)

# The plug-in's own code, as objects so a test can inspect what they reference.
add_library(velthane_plugin_objects OBJECT
  plugin/entry.cpp
  measure/filter_proc.cpp
  measure/title.cpp
  navigate/navigation_state.cpp
  navigate/history.cpp
  navigate/forward_scan.cpp
  navigate/filter_wndproc.cpp
  ${VELTHANE_METRIC_SOURCES})
target_include_directories(velthane_plugin_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(velthane_plugin_objects PRIVATE -Wall -Wextra ${VELTHANE_PLUGIN_FLAGS}
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics)

add_library(velthane MODULE $<TARGET_OBJECTS:velthane_plugin_objects>)
set_target_properties(velthane PROPERTIES PREFIX "" SUFFIX ".auf")
# GetFilterTable is __stdcall: --kill-at exports it without its @0 decoration.
target_link_options(velthane PRIVATE -Wl,--kill-at -s)
target_link_libraries(velthane PRIVATE user32)

add_subdirectory(bench)
add_subdirectory(host)
add_subdirectory(tests)
