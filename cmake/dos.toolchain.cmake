# The DOS build (build/dos): LINEA.COM and RXTRACE.COM, compiled by the host's GNU toolchain
# for 16-bit real mode (g++ -m16, freestanding) and linked by platform/dos/linea.ld into one
# tiny-model segment at origin 100h. The main build makes it; by hand:
#   cmake -S . -B build/dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.toolchain.cmake
set(LINEA_BUILD dos)

# No operating system and no run time: the linker script and start.S are the whole of it.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
# The host's g++ on an x86 machine; elsewhere the main build passes Debian's i686 cross
# compiler (i686-linux-gnu-g++), which makes the same bytes.
if(NOT LINEA_DOS_CXX)
  set(LINEA_DOS_CXX g++)
endif()
set(CMAKE_CXX_COMPILER ${LINEA_DOS_CXX})
# The .S files go through the same driver with the same flags (its preprocessor, then as).
set(CMAKE_ASM_COMPILER ${LINEA_DOS_CXX})
# The compiler checks cannot link a program for a machine that has no libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The 386 instruction set in 16-bit code; nothing from the host's libraries or run time.
# Arguments and small structures in registers, a 4-byte stack alignment, -Oz and link-time
# optimisation over the whole program keep the 16-bit code small (as do, measured, no
# if-conversion and no shrink-wrapping: their branch-free sequences cost more bytes here).
# The same flags compile and link: the link runs the optimiser over the whole program.
# -flto is given to the program's compiles and links alone (LINEA_DOS_LTO, the top
# CMakeLists.txt), not to CMake's own probe of the compiler: that reads the compiler's
# identity as strings in an object file, and an LTO object does not always hold them
# whole (in some build folders CMake then stopped, finding no default C++ standard).
set(LINEA_DOS_LTO -flto)
set(LINEA_DOS_FLAGS
  -m16 -march=i386 -Oz -fomit-frame-pointer -std=c++17 -DLINEA_DOS
  -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie -fcf-protection=none
  -fno-stack-protector -mno-mmx -mno-sse -mno-80387 -fno-asynchronous-unwind-tables
  -fno-unwind-tables -fno-threadsafe-statics -fno-common -nostdlib
  -mregparm=3 -freg-struct-return -mpreferred-stack-boundary=2 -mincoming-stack-boundary=2
  -fno-if-conversion -fno-shrink-wrap -ffunction-sections -fdata-sections
  -Wall -Wextra -Werror
)
# Set anew at every configure (not only a first value for the cache), so that an edit here
# reaches a DOS build made before it.
list(JOIN LINEA_DOS_FLAGS " " linea_dos_flags)
set(CMAKE_CXX_FLAGS "${linea_dos_flags}" CACHE STRING "cmake/dos.toolchain.cmake" FORCE)
set(CMAKE_ASM_FLAGS "${linea_dos_flags}" CACHE STRING "cmake/dos.toolchain.cmake" FORCE)
set(LINEA_DOS_LINK_FLAGS -static -no-pie -nostartfiles -Wl,-m,elf_i386
    -Wl,--gc-sections,--no-warn-rwx-segments,--build-id=none)
list(JOIN LINEA_DOS_LINK_FLAGS " " linea_dos_link_flags)
set(CMAKE_EXE_LINKER_FLAGS "${linea_dos_link_flags}" CACHE STRING "cmake/dos.toolchain.cmake" FORCE)
# Strictly C++17, as the flags say: GNU mode would define `i386` and `linux` as macros.
set(CMAKE_CXX_EXTENSIONS OFF)
