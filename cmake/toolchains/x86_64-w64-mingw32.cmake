# 64-bit Windows with mingw-w64; the programs run under wine64, which CTest uses to run the tests.
set(POSTERN_WINDOWS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# scripts/wine-run: wine64 in a Wine prefix inside the build folder.
if(EXISTS /usr/lib/wine/wine64)
  get_filename_component(postern_wine_run ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${postern_wine_run} ${CMAKE_BINARY_DIR}/wine)
endif()
