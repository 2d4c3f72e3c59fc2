# Shared part of the ARM toolchain files (armel.cmake, armhf.cmake): clang with --target, lld, and
# a root file system unpacked from Debian's packages by scripts/install-deps.sh --arm, which is
# the compiler's sysroot and the emulator's root. Every program of the tree (tests included) runs
# under qemu-arm, on the core that the toolchain file names.
#
# The including file sets KV_ARM_TRIPLE, KV_ARM_ARCH (the Debian architecture), KV_ARM_FLAGS and
# KV_QEMU_CPU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

# The root file system: -DKV_SYSROOT=..., or where install-deps.sh puts it.
if(NOT KV_SYSROOT)
  if(DEFINED ENV{KV_SYSROOTS})
    set(KV_SYSROOT $ENV{KV_SYSROOTS}/${KV_ARM_ARCH})
  elseif(EXISTS /opt/kalvero/sysroots/${KV_ARM_ARCH})
    set(KV_SYSROOT /opt/kalvero/sysroots/${KV_ARM_ARCH})
  else()
    set(KV_SYSROOT $ENV{HOME}/.cache/kalvero/sysroots/${KV_ARM_ARCH})
  endif()
endif()
if(NOT EXISTS ${KV_SYSROOT}/usr/include/${KV_ARM_TRIPLE})
  message(FATAL_ERROR "No ${KV_ARM_ARCH} root file system at ${KV_SYSROOT}: run scripts/install-deps.sh --arm")
endif()
set(KV_SYSROOT ${KV_SYSROOT} CACHE PATH "Root file system of the ${KV_ARM_ARCH} build" FORCE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV_SYSROOT)

find_program(KV_CLANG NAMES clang clang-14 REQUIRED)
find_program(KV_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(KV_QEMU_ARM NAMES qemu-arm qemu-arm-static REQUIRED)
set(CMAKE_C_COMPILER ${KV_CLANG})
set(CMAKE_CXX_COMPILER ${KV_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${KV_ARM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KV_ARM_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${KV_ARM_TRIPLE})
set(CMAKE_SYSROOT ${KV_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${KV_ARM_TRIPLE})

set(CMAKE_C_FLAGS_INIT "${KV_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KV_ARM_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${KV_ARM_FLAGS}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()

# Libraries and headers from the root file system only; programs (python3, nm) from the machine.
set(CMAKE_FIND_ROOT_PATH ${KV_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${KV_SYSROOT}/usr/lib/${KV_ARM_TRIPLE}/pkgconfig:${KV_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KV_SYSROOT}")

set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_QEMU_ARM} -L ${KV_SYSROOT} -cpu ${KV_QEMU_CPU})
