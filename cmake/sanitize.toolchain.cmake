# The sanitizer build (build/sanitize): clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; the virtual PC with the program, the Linux host, their unit
# tests and the fuzz targets. The main build makes it where clang is installed (LINEA_SANITIZE);
# by hand:
#   cmake -S . -B build/sanitize -DCMAKE_TOOLCHAIN_FILE=cmake/sanitize.toolchain.cmake
set(LINEA_BUILD sanitize)

# The main build passes the clang++ it found.
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER clang++)
endif()
# Every object instrumented for the fuzzer's coverage; the fuzz targets link libFuzzer itself
# (tests/fuzz). The first fault ends the run. Set anew at every configure, as the DOS
# build's flags are.
set(CMAKE_CXX_FLAGS
    "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
    CACHE STRING "cmake/sanitize.toolchain.cmake" FORCE)
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined"
    CACHE STRING "cmake/sanitize.toolchain.cmake" FORCE)
