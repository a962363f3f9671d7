# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs are linked statically, so krd418.exe needs no DLL beside it. When Wine is
# installed, ctest runs the test programs through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KRD418_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KRD418_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KRD418_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KRD418_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KRD418_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows guarantees 16-byte stack alignment only, and GCC does not realign the stack for
# 32- and 64-byte vector spills there: the assembler makes every aligned vector move an
# unaligned one, so a spill in the AVX-512 kernels cannot fault.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

find_program(KRD418_WINE NAMES wine wine64)
if(KRD418_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KRD418_WINE})
endif()
