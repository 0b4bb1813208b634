# Every target of ours links postern_options: warnings, hardening and, on request, sanitizers.
add_library(postern_options INTERFACE)
target_compile_options(postern_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough)
if(POSTERN_WERROR)
  target_compile_options(postern_options INTERFACE -Werror)
endif()
# GCC 12 for 32-bit targets at -O2 reports overlapping copies inside std::string's own code
# (char_traits::copy through basic_string::_M_replace) that cannot happen: its -Wrestrict false
# positive on strings. Nothing of ours; the 64-bit builds keep the warning.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(postern_options INTERFACE -Wno-restrict)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(postern_options INTERFACE -fstack-protector-strong)
  target_compile_definitions(postern_options INTERFACE _FORTIFY_SOURCE=2)
  if(WIN32)
    target_link_libraries(postern_options INTERFACE ssp)  # mingw-w64 keeps both in libssp
  endif()
endif()
if(POSTERN_SANITIZE)
  target_compile_options(postern_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(postern_options INTERFACE -fsanitize=address,undefined)
endif()
if(POSTERN_FUZZ)
  # Instrument the whole core, so the fuzzers see which of its branches they reach.
  target_compile_options(postern_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(postern_options INTERFACE -fsanitize=address,undefined)
endif()
