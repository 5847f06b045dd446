# Cross build for 32-bit ARM (hard-float) with Debian's cross compiler
# (g++-arm-linux-gnueabihf) and the target's libraries from Debian's
# multiarch packages (dpkg --add-architecture armhf; android-liblog-dev:armhf,
# libgtest-dev:armhf). Programs built here run on the host under qemu-user.
#
#   cmake -S . -B /tmp/build-armhf \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NOLU_TARGET_TRIPLET arm-linux-gnueabihf)
set(NOLU_TARGET_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
