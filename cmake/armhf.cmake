# ARMv7 Thumb-2 with hardware floating point, as for the Tegra modules (run on the emulator's
# Cortex-A9). Thumb-2 is the build's default; the deliverables that the Builds table gives ARM
# code are compiled as ARM code (deliverables.cmake).
set(KV_ARM_TRIPLE arm-linux-gnueabihf)
set(KV_ARM_ARCH armhf)
set(KV_ARM_FLAGS "-mthumb -march=armv7-a+fp -mfloat-abi=hard")
set(KV_QEMU_CPU cortex-a9)
set(KV_ARM_INSTRUCTION_SETS THUMB ARM)
include(${CMAKE_CURRENT_LIST_DIR}/ArmLinux.cmake)
