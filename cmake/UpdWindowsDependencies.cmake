# The Windows build's libraries (cross-compiled with cmake/mingw-w64-x86_64.cmake).
# Debian has no MinGW packages for them, so:
# - zstd and OpenSSL's libcrypto are cross-built from their Debian source packages by
#   scripts/install-windows-deps into UPD_WIN_DEPS_PREFIX;
# - nlohmann-json, {fmt}, tl::expected and cpp-httplib are used as headers from the
#   Debian packages, through a folder of their own (the build machine's /usr/include
#   must not come before the MinGW C library's headers);
# - GoogleTest is built from /usr/src/googletest with the cross compiler.
# Every target gets the name the Linux build's packages give it.
set(UPD_WIN_DEPS_PREFIX "$ENV{UPD_WIN_DEPS_PREFIX}" CACHE PATH
  "Cross-built zstd and libcrypto for Windows (scripts/install-windows-deps prints it)")
if(NOT EXISTS "${UPD_WIN_DEPS_PREFIX}/lib/libzstd.a" OR NOT EXISTS "${UPD_WIN_DEPS_PREFIX}/lib/libcrypto.a")
  message(FATAL_ERROR "UPD_WIN_DEPS_PREFIX (${UPD_WIN_DEPS_PREFIX}) holds no Windows zstd/libcrypto: "
    "run scripts/install-windows-deps, or build with scripts/build-windows")
endif()

# Windows 10 API level; the tests' loopback node (cpp-httplib) needs at least Vista's.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(upd_zstd STATIC IMPORTED GLOBAL)
set_target_properties(upd_zstd PROPERTIES
  IMPORTED_LOCATION ${UPD_WIN_DEPS_PREFIX}/lib/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${UPD_WIN_DEPS_PREFIX}/include)
add_library(upd::zstd ALIAS upd_zstd)

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${UPD_WIN_DEPS_PREFIX}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${UPD_WIN_DEPS_PREFIX}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32;bcrypt")
add_library(upd::crypto ALIAS OpenSSL::Crypto)

# Header-only libraries, each linked into a folder that holds nothing else.
set(UPD_WIN_HEADERS ${CMAKE_BINARY_DIR}/windows-headers)
file(MAKE_DIRECTORY ${UPD_WIN_HEADERS})
foreach(entry nlohmann fmt tl httplib.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} not found: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${UPD_WIN_HEADERS}/${entry} SYMBOLIC)
endforeach()
add_library(upd_header_libraries INTERFACE)
target_include_directories(upd_header_libraries SYSTEM INTERFACE ${UPD_WIN_HEADERS})

add_library(nlohmann_json::nlohmann_json ALIAS upd_header_libraries)
add_library(tl::expected ALIAS upd_header_libraries)
add_library(upd_fmt_header_only INTERFACE)
target_link_libraries(upd_fmt_header_only INTERFACE upd_header_libraries)
target_compile_definitions(upd_fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS upd_fmt_header_only)
add_library(upd::fmt ALIAS upd_fmt_header_only)
add_library(upd_httplib INTERFACE)
target_link_libraries(upd_httplib INTERFACE upd_header_libraries ws2_32 crypt32)
add_library(upd::httplib ALIAS upd_httplib)


if(UPD_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
