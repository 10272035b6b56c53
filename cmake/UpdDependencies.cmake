# Every third-party library comes from a Debian package (scripts/install-deps);
# this file is the one place that names them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(tl-expected REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
add_library(upd_zstd INTERFACE)
target_link_libraries(upd_zstd INTERFACE PkgConfig::ZSTD)
add_library(upd::zstd ALIAS upd_zstd)

if(UPD_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# cpp-httplib (Debian builds it as a shared library): the release tool's development
# node and the tests' loopback nodes.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(upd_httplib INTERFACE)
target_link_libraries(upd_httplib INTERFACE PkgConfig::HTTPLIB)
add_library(upd::httplib ALIAS upd_httplib)
if(UPD_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# BLAKE3: the official C implementation as Debian ships it with the Rust crate's
# sources. Built here as a static library: portable code, the x86-64 SIMD kernels
# in their unix assembly form, and the runtime dispatch that picks one by CPU.
file(GLOB UPD_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT UPD_BLAKE3_DIRS)
list(POP_BACK UPD_BLAKE3_DIRS UPD_BLAKE3_DIR)
if(NOT UPD_BLAKE3_DIR OR NOT EXISTS ${UPD_BLAKE3_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/install-deps)")
endif()
set(UPD_BLAKE3_SOURCES
  ${UPD_BLAKE3_DIR}/blake3.c ${UPD_BLAKE3_DIR}/blake3_dispatch.c ${UPD_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT WIN32)
  list(APPEND UPD_BLAKE3_SOURCES
    ${UPD_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${UPD_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${UPD_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${UPD_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  set(UPD_BLAKE3_DEFS "")
else()
  set(UPD_BLAKE3_DEFS BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
add_library(upd_blake3 STATIC ${UPD_BLAKE3_SOURCES})
target_include_directories(upd_blake3 SYSTEM PUBLIC ${UPD_BLAKE3_DIR})
target_compile_definitions(upd_blake3 PRIVATE ${UPD_BLAKE3_DEFS})
set_target_properties(upd_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(upd::blake3 ALIAS upd_blake3)
