# Cross build for 64-bit ARM with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the target's libraries from Debian's multiarch
# packages (dpkg --add-architecture arm64; android-liblog-dev:arm64,
# libgtest-dev:arm64). Programs built here run on the host under qemu-user.
#
#   cmake -S . -B /tmp/build-aarch64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NOLU_TARGET_TRIPLET aarch64-linux-gnu)
set(NOLU_TARGET_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
