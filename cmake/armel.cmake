# ARMv4T ARM code with software floating point, as for the XScale modules (run on the emulator's
# PXA270). The tree's own code is ARMv4T; Debian's armel runtime libraries that it links (C
# library, libgcc, libstdc++) are ARMv5TE code, which the PXA270 runs.
set(KV_ARM_TRIPLE arm-linux-gnueabi)
set(KV_ARM_ARCH armel)
set(KV_ARM_FLAGS "-marm -march=armv4t -mfloat-abi=soft")
set(KV_QEMU_CPU pxa270)
# Which instruction sets the Builds table may choose from: ARMv4T has ARM code only.
set(KV_ARM_INSTRUCTION_SETS ARM)
include(${CMAKE_CURRENT_LIST_DIR}/ArmLinux.cmake)

# ARMv4T has no atomic instructions: the compiler turns atomic operations into calls of libatomic
# (lock-free through the kernel's compare-and-swap helpers) and of __sync helpers, which the tree
# brings as ARMv4T code (armv4t/sync_helpers.c). Link libatomic by name, in the programs and
# libraries that make such calls.
set(KV_ARMV4T_SYNC_HELPERS ON)
set(CMAKE_C_STANDARD_LIBRARIES "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
