# linea for 32-bit ARM Linux with hardware floating point (Raspberry Pi OS's 32-bit
# systems, Debian's armhf: ARMv7), by Debian's g++-arm-linux-gnueabihf, its tests run here
# by qemu-user; LINEA.COM is still made by the machine's own x86 compiler. By hand:
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.toolchain.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LINEA_TRIPLET arm-linux-gnueabihf)
set(LINEA_DEB_ARCH armhf)
set(QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# GCC's notes that armhf's argument passing changed in 7.1 cannot matter: one compiler builds all.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
