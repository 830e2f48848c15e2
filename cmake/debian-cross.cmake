# What the ARM toolchain files share: Debian's cross compiler LINEA_TRIPLET-g++, its
# libraries in /usr/LINEA_TRIPLET, and qemu-user (QEMU_NAME) running the tests' programs
# here with those libraries. The host's own programs (Python, dpkg, lintian) are the
# build's tools; libraries and headers come from the cross compiler's tree alone.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${LINEA_TRIPLET}-g++)
set(CMAKE_C_COMPILER ${LINEA_TRIPLET}-gcc) # GoogleTest's project() asks for C too
set(CMAKE_FIND_ROOT_PATH /usr/${LINEA_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# gtest_discover_tests and ctest run every test program through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_NAME} -L /usr/${LINEA_TRIPLET})
