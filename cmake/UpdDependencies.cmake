# Every third-party library comes from a Debian package (scripts/install-deps);
# this file is the one place that names them.
if(WIN32)
  include(UpdWindowsDependencies)
else()
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto SSL)
  find_package(CURL REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(tl-expected REQUIRED)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  # {fmt} compiled into each program: the shared library would bring the shared C++
  # runtime into the updater (below).
  add_library(upd_fmt INTERFACE)
  target_link_libraries(upd_fmt INTERFACE fmt::fmt-header-only)
  add_library(upd::fmt ALIAS upd_fmt)
  # An executable with the property UPD_SELF_CONTAINED (the updater) links zstd,
  # libcrypto and the C++ runtime statically: it is one file that may run from
  # anywhere, and it starts in less than the time the loader spends on those
  # libraries. Everything else links them as shared libraries.
  find_library(UPD_ZSTD_STATIC libzstd.a REQUIRED)
  find_library(UPD_CRYPTO_STATIC libcrypto.a REQUIRED)
  set(upd_self_contained "$<BOOL:$<TARGET_PROPERTY:UPD_SELF_CONTAINED>>")
  add_library(upd_zstd INTERFACE)
  target_include_directories(upd_zstd SYSTEM INTERFACE ${ZSTD_INCLUDE_DIRS})
  target_link_libraries(upd_zstd INTERFACE
    "$<${upd_self_contained}:${UPD_ZSTD_STATIC}>" "$<$<NOT:${upd_self_contained}>:PkgConfig::ZSTD>")
  add_library(upd::zstd ALIAS upd_zstd)
  add_library(upd_crypto INTERFACE)
  target_include_directories(upd_crypto SYSTEM INTERFACE ${OPENSSL_INCLUDE_DIR})
  target_link_libraries(upd_crypto INTERFACE
    "$<${upd_self_contained}:${UPD_CRYPTO_STATIC}>" "$<$<NOT:${upd_self_contained}>:OpenSSL::Crypto>"
    ${CMAKE_DL_LIBS} Threads::Threads)
  add_library(upd::crypto ALIAS upd_crypto)
  # libcurl. The programs link a static libcurl of HTTP and HTTPS over OpenSSL and
  # nothing else, built from Debian's curl sources by scripts/build-curl into
  # UPD_CURL_PREFIX: the system's libcurl brings some thirty libraries (SSH, LDAP,
  # Kerberos, RTMP, IDN, …), and loading them takes longer than a small update's own
  # work. The tests link the same one, so that they test what the updater ships. A
  # target with the property UPD_OPENS_CURL (the window module, whose requests run in
  # the executable's engine), and every program when no prefix is given, opens the
  # system's libcurl on first use instead (platform/curl_loader_posix.cpp).
  set(UPD_CURL_PREFIX "" CACHE PATH "Prefix of the static libcurl that scripts/build-curl builds")
  set(upd_static_curl "0")
  set(upd_curl_include ${CURL_INCLUDE_DIRS})
  if(UPD_CURL_PREFIX)
    set(UPD_CURL_STATIC ${UPD_CURL_PREFIX}/lib/libcurl.a)
    if(NOT EXISTS ${UPD_CURL_STATIC})
      message(FATAL_ERROR "UPD_CURL_PREFIX holds no lib/libcurl.a: ${UPD_CURL_PREFIX} (scripts/build-curl)")
    endif()
    find_library(UPD_SSL_STATIC libssl.a REQUIRED)
    set(upd_static_curl "$<NOT:$<BOOL:$<TARGET_PROPERTY:UPD_OPENS_CURL>>>")
    set(upd_curl_include ${UPD_CURL_PREFIX}/include)
  endif()
  add_library(upd_curl INTERFACE)
  target_include_directories(upd_curl SYSTEM INTERFACE ${upd_curl_include})
  # Static libssl and libcrypto after libcurl for the self-contained updater, the
  # shared ones for the rest.
  target_link_libraries(upd_curl INTERFACE
    "$<${upd_static_curl}:${UPD_CURL_STATIC}>"
    "$<$<AND:${upd_static_curl},${upd_self_contained}>:${UPD_SSL_STATIC};${UPD_CRYPTO_STATIC}>"
    "$<$<AND:${upd_static_curl},$<NOT:${upd_self_contained}>>:OpenSSL::SSL;OpenSSL::Crypto>"
    "$<$<NOT:${upd_static_curl}>:upd_curl_loader>")
  add_library(upd::curl ALIAS upd_curl)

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
endif()

set(UPD_BLAKE3_ROOT /usr/share/cargo/registry CACHE PATH "Folder holding the blake3-<version> crate sources")
# BLAKE3: the official C implementation as Debian ships it with the Rust crate's
# sources. Built here as a static library: portable code, the x86-64 SIMD kernels
# in their unix assembly form, and the runtime dispatch that picks one by CPU.
file(GLOB UPD_BLAKE3_DIRS LIST_DIRECTORIES true ${UPD_BLAKE3_ROOT}/blake3-*/c)
list(SORT UPD_BLAKE3_DIRS)
list(POP_BACK UPD_BLAKE3_DIRS UPD_BLAKE3_DIR)
if(NOT UPD_BLAKE3_DIR OR NOT EXISTS ${UPD_BLAKE3_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/install-deps)")
endif()
set(UPD_BLAKE3_SOURCES
  ${UPD_BLAKE3_DIR}/blake3.c ${UPD_BLAKE3_DIR}/blake3_dispatch.c ${UPD_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # The same kernels in the form for the MinGW assembler on Windows.
  if(WIN32)
    set(UPD_BLAKE3_ASM_FORM windows_gnu)
  else()
    set(UPD_BLAKE3_ASM_FORM unix)
  endif()
  foreach(kernel sse2 sse41 avx2 avx512)
    list(APPEND UPD_BLAKE3_SOURCES ${UPD_BLAKE3_DIR}/blake3_${kernel}_x86-64_${UPD_BLAKE3_ASM_FORM}.S)
  endforeach()
  set(UPD_BLAKE3_DEFS "")
else()
  set(UPD_BLAKE3_DEFS BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
add_library(upd_blake3 STATIC ${UPD_BLAKE3_SOURCES})
target_include_directories(upd_blake3 SYSTEM PUBLIC ${UPD_BLAKE3_DIR})
target_compile_definitions(upd_blake3 PRIVATE ${UPD_BLAKE3_DEFS})
set_target_properties(upd_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(upd::blake3 ALIAS upd_blake3)

# Marks an updater executable as self-contained (see UPD_SELF_CONTAINED above).
function(upd_self_contained target)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES UPD_SELF_CONTAINED ON)
    target_link_options(${target} PRIVATE -static-libstdc++)
  endif()
endfunction()

# Qt, for the window (updater/ui, the only library that links it). Found here, at the
# top, so that its variables and tools serve every folder: the Windows programs that
# carry the static QML plugins scan their imports where they are defined.
# The Windows build links a static Qt cross-built for it (scripts/windows/build-qt):
# the folder dialog is the shell's, and the translation tables are
# compiled by the build machine's lrelease.
if(UPD_BUILD_UI)
  if(WIN32)
    find_package(Qt6 6.8 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2)
    find_program(UPD_LRELEASE NAMES lrelease lrelease-qt6 PATHS /usr/lib/qt6/bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  else()
    find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 LinguistTools)
  endif()
endif()
