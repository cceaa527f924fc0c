# toolchain-i686-w64-mingw32.cmake -- cross build of the 32-bit Windows DLL
# with Debian's mingw-w64 (g++-mingw-w64-i686-posix, libz-mingw-w64-dev),
# its programs run under Wine.
#
# The -posix compilers are needed because GoogleTest uses std::mutex, which
# the -win32 thread model lacks. Linking with -static keeps libgcc, libstdc++
# and winpthread inside each binary, so that the DLL imports only KERNEL32.dll,
# msvcrt.dll and the tool library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZR_VARN_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZR_VARN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZR_VARN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZR_VARN_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${ZR_VARN_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump for the target's binaries")

set(CMAKE_FIND_ROOT_PATH /usr/${ZR_VARN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the target's .pc files only, never the host's: a native
# minizip.pc must not pass for the target's. (CMake's FindPkgConfig adds no
# root path of its own; PKG_CONFIG_PATH would still be searched first.)
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig:${CMAKE_FIND_ROOT_PATH}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# No link time in the PE header and the export table: the same sources link
# to the same bytes wherever and whenever they are built.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# CTest runs every cross-built program through Wine.
find_program(ZR_VARN_WINE wine)
if(ZR_VARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZR_VARN_WINE})
endif()
