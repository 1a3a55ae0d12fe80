# Cross-building the Windows programs on Linux with mingw-w64 (Debian's g++-mingw-w64-x86-64-posix).
# The posix thread flavour: the win32 one has no std::thread or std::mutex. Everything is linked
# statically, so that a program runs on a bare Windows (or Wine) without mingw's DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ovrin_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ovrin_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ovrin_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${ovrin_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ovrin_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Rebuilds are cheap where ccache is installed, as they are for the Linux builds.
find_program(OVRIN_CCACHE ccache)
if(OVRIN_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${OVRIN_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OVRIN_CCACHE})
endif()
