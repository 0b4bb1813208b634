# 32-bit Windows with mingw-w64: the launcher's own target. Built and linked here; running it needs
# 32-bit support that these machines' kernels lack, so no emulator is set.
set(POSTERN_WINDOWS_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
