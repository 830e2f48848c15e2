# linea.exe for 64-bit Windows (10 and later), by Debian's MinGW-w64 cross compiler
# (g++-mingw-w64-x86-64-posix), statically linked: the exe needs no DLL that Windows does not
# have. Its tests run here under wine, only ever inside a mount namespace of their own
# (tests/windows/in_wine.py, CMAKE_CROSSCOMPILING_EMULATOR). The main build makes it as
# build/win64 where the compiler is installed; by hand:
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/win64.toolchain.cmake
set(LINEA_BUILD win64)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LINEA_MINGW x86_64-w64-mingw32)
# The posix flavour: its libstdc++ has std::thread and std::mutex (on winpthreads), which
# the win32 flavour of GCC 12 lacks.
set(CMAKE_CXX_COMPILER ${LINEA_MINGW}-g++-posix)
set(CMAKE_C_COMPILER ${LINEA_MINGW}-gcc-posix) # GoogleTest's project() asks for C too
set(CMAKE_RC_COMPILER ${LINEA_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${LINEA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10's API (_WIN32_WINNT 0x0A00: virtual-terminal console modes, among others), and
# every library linked in: libgcc, libstdc++ and winpthreads go inside the exe. No link time
# in the PE header, so that one tree makes the same linea.exe again (the release files).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# ctest runs every test program through it: wine in a mount namespace whose /dev holds none
# of this machine's serial devices, with a wine prefix of the test's own.
find_program(LINEA_PYTHON3 NAMES python3)
if(LINEA_PYTHON3)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LINEA_PYTHON3}
      ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/in_wine.py)
endif()
