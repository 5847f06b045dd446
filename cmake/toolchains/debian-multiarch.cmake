# What the Debian cross toolchain files share; they set CMAKE_SYSTEM_PROCESSOR,
# NOLU_TARGET_TRIPLET (the GNU triplet, also Debian's multiarch directory
# name) and NOLU_TARGET_QEMU (the qemu-user program for the target).
#
# The cross compiler's own C library and runtimes live in /usr/<triplet>;
# the target's multiarch packages install into /usr/lib/<triplet> and share
# /usr/include with the host. Both are searched, nothing of the host's is.
set(CMAKE_C_COMPILER ${NOLU_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NOLU_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NOLU_TARGET_TRIPLET})

set(CMAKE_FIND_ROOT_PATH /usr/${NOLU_TARGET_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (behind some Find modules) reports the target's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${NOLU_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig")

find_program(NOLU_QEMU ${NOLU_TARGET_QEMU})
if(NOT NOLU_QEMU)
  message(FATAL_ERROR "${NOLU_TARGET_QEMU} is missing: install the package "
                      "qemu-user (apt-get install --no-install-recommends qemu-user).")
endif()
# Programs run against the target's multiarch packages alone: its dynamic
# loader (/lib/ld-linux-*), libc, libstdc++ and the sanitizer runtimes
# (libc6, libstdc++6, libasan8, libubsan1 of the target architecture). No -L
# to the cross compiler's root: its loader would be paired with the multiarch
# libc, which must come from the same build (threads crash otherwise).
set(CMAKE_CROSSCOMPILING_EMULATOR ${NOLU_QEMU})
# LeakSanitizer cannot run under qemu-user: a sanitized build runs its
# programs with leak detection off here (natively it stays on). The variable
# is set for the emulator process itself (qemu's -E would not do): the
# sanitizer reads its options from /proc/self/environ, which is qemu's.
# Absolute paths, so that tests can start the emulator with execve.
if(NOLU_SANITIZE)
  find_program(NOLU_ENV env REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NOLU_ENV} ASAN_OPTIONS=detect_leaks=0
      ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
