# Per-target warning and sanitizer settings: link upd::warnings to opt in.
add_library(upd_warnings INTERFACE)
add_library(upd::warnings ALIAS upd_warnings)
# UPD_WERROR (on in CI) makes every warning an error; an ignored result is one always.
if(MSVC)
  target_compile_options(upd_warnings INTERFACE /W4 $<$<BOOL:${UPD_WERROR}>:/WX>)
else()
  target_compile_options(upd_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Werror=unused-result -Wno-missing-field-initializers
    $<$<BOOL:${UPD_WERROR}>:-Werror>)
endif()

if(UPD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC's flow analysis under the sanitizers reports uninitialised reads inside
  # the standard library's <regex> that cannot happen.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  endif()
endif()

# Fuzz builds give every C/C++ object coverage counters, so that libFuzzer sees
# inside the libraries under test; the fuzz targets add the fuzzer runtime.
if(UPD_FUZZ)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link>)
endif()
