# The Windows builds (cmake/toolchains/*-w64-mingw32.cmake): the third-party libraries come static
# from the prefix that scripts/windows-deps fills (POSTERN_WINDOWS_DEPS), under the same target
# names the Linux build finds through pkg-config and CMake's modules, so the folders' own lists
# stay the same on both systems.
if(NOT POSTERN_WINDOWS_DEPS OR NOT EXISTS ${POSTERN_WINDOWS_DEPS}/versions)
  message(FATAL_ERROR "No third-party libraries for Windows in '${POSTERN_WINDOWS_DEPS}': "
    "run scripts/windows-deps ${POSTERN_WINDOWS_TRIPLE} <prefix> and pass it as POSTERN_WINDOWS_DEPS")
endif()

# _WIN32_WINNT: Windows 10's interfaces (Asio, the file and code-page calls); UNICODE: the wide
# forms of the Windows calls are the ones meant.
# _POSIX_THREAD_SAFE_FUNCTIONS: mingw-w64's time.h then has localtime_r and gmtime_r.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
  WIN32_LEAN_AND_MEAN _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

function(postern_windows_library target library)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS;LINKS;INCLUDES" ${ARGN})
  find_library(POSTERN_WINDOWS_${target}_LIB ${library} PATHS ${POSTERN_WINDOWS_DEPS}/lib
    NO_DEFAULT_PATH REQUIRED)
  string(REPLACE "::" "_" name ${target})
  add_library(${target} STATIC IMPORTED GLOBAL)
  if(NOT ARG_INCLUDES)
    set(ARG_INCLUDES ${POSTERN_WINDOWS_DEPS}/include)
  endif()
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${POSTERN_WINDOWS_${target}_LIB}
    INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDES}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

find_package(ZLIB REQUIRED)
postern_windows_library(SQLite::SQLite3 sqlite3)
postern_windows_library(PkgConfig::LIBZIP zip DEFINITIONS ZIP_STATIC LINKS "ZLIB::ZLIB;bcrypt;advapi32")
postern_windows_library(CURL::libcurl curl DEFINITIONS CURL_STATICLIB
  LINKS "ZLIB::ZLIB;ws2_32;crypt32;secur32;bcrypt;advapi32;iphlpapi;normaliz")
postern_windows_library(PkgConfig::MARIADB mariadbclient
  INCLUDES ${POSTERN_WINDOWS_DEPS}/include/mariadb
  LINKS "ZLIB::ZLIB;ws2_32;secur32;crypt32;bcrypt;advapi32;shlwapi;version")
postern_windows_library(OpenSSL::Crypto crypto LINKS "ws2_32;crypt32;advapi32;user32;bcrypt")
add_library(OpenSSL::SSL INTERFACE IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
set(OpenSSL_FOUND TRUE)

# The tests' GoogleTest, built by the same script as C++20, and nlohmann_json's headers.
if(POSTERN_TESTS)
  set(GTest_DIR ${POSTERN_WINDOWS_DEPS}/lib/cmake/GTest)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${POSTERN_WINDOWS_DEPS}/include)
endif()

# Host programs the build runs (the embedding of the launcher's files, the loader's progress
# picture) come from a Linux build of this tree: POSTERN_HOST_TOOLS names its folder of programs.
foreach(tool postern-embed postern-progress-picture)
  find_program(POSTERN_HOST_${tool} ${tool} PATHS ${POSTERN_HOST_TOOLS}
    ${POSTERN_HOST_TOOLS}/tools/embed ${POSTERN_HOST_TOOLS}/resources NO_DEFAULT_PATH)
  if(NOT POSTERN_HOST_${tool})
    message(FATAL_ERROR "${tool} of a Linux build is needed: set POSTERN_HOST_TOOLS to that "
      "build's folder (scripts/test windows builds it)")
  endif()
  add_executable(${tool} IMPORTED GLOBAL)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${POSTERN_HOST_${tool}})
endforeach()
