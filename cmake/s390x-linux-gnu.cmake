# Cross build for Linux on IBM Z (s390x, big-endian) with Debian's g++-s390x-linux-gnu:
#   cmake -S . -B build/s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# When qemu-s390x (Debian's qemu-user) is installed, ctest runs the test programs through
# it, with the target's C and C++ libraries taken from the cross compiler's sysroot. The
# emulated CPU is qemu's most capable one, which has the vector facility (z13 and later),
# so the vector kernel set runs under it as well as the scalar one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(KRD418_S390X_TRIPLET s390x-linux-gnu)
set(KRD418_S390X_SYSROOT /usr/${KRD418_S390X_TRIPLET})
set(CMAKE_C_COMPILER ${KRD418_S390X_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KRD418_S390X_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH ${KRD418_S390X_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KRD418_QEMU_S390X qemu-s390x)
if(KRD418_QEMU_S390X)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KRD418_QEMU_S390X} -cpu max -L ${KRD418_S390X_SYSROOT})
endif()
