# Warning and sanitizer settings shared by every target of the project.
add_library(wavecore_build_flags INTERFACE)
target_compile_options(wavecore_build_flags INTERFACE -Wall -Wextra)
if(WAVECORE_SANITIZE)
  target_compile_options(wavecore_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(wavecore_build_flags INTERFACE -fsanitize=address,undefined)
endif()
if(WAVECORE_TSAN)
  target_compile_options(wavecore_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(wavecore_build_flags INTERFACE -fsanitize=thread)
endif()
if(WAVECORE_FUZZ)
  # Every target instrumented for the fuzzer's coverage; only the fuzz
  # executable links the fuzzer's main.
  target_compile_options(wavecore_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(wavecore_build_flags INTERFACE -fsanitize=address,undefined)
endif()
