# linea for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 with a 64-bit OS: Debian's arm64),
# by Debian's g++-aarch64-linux-gnu, its tests run here by qemu-user; LINEA.COM is still
# made by the machine's own x86 compiler (the main build's rule). By hand:
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/arm64.toolchain.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LINEA_TRIPLET aarch64-linux-gnu)
set(LINEA_DEB_ARCH arm64)
set(QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
