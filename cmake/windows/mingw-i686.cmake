# Cross build for 32-bit Windows with Debian's MinGW-w64 (-posix thread model). This is the
# build that proves the scanner library's __stdcall interface compiles and links.
set(KIT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
