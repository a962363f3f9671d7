# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build/arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# When qemu-aarch64 (Debian's qemu-user) is installed, ctest runs the test programs through
# it, with the target's C and C++ libraries taken from the cross compiler's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KRD418_AARCH64_TRIPLET aarch64-linux-gnu)
set(KRD418_AARCH64_SYSROOT /usr/${KRD418_AARCH64_TRIPLET})
set(CMAKE_C_COMPILER ${KRD418_AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KRD418_AARCH64_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH ${KRD418_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KRD418_QEMU_AARCH64 qemu-aarch64)
if(KRD418_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KRD418_QEMU_AARCH64} -L ${KRD418_AARCH64_SYSROOT})
endif()
