# Flags for the system's own code: the portable C++11 subset (no exceptions, no RTTI), hidden
# visibility so that only listed exports leave a deliverable, and warnings as errors.
# Host and test code use C++17 and are not bound by these rules.
set(CMAKE_CXX_STANDARD 17)

# Doubles are IEEE doubles on every build: on x86 in SSE2 registers, not the x87 unit's extended
# precision, so that x86, the ARM soft-float and the ARM hard-float builds compute the same results.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
# Large file support everywhere (host, tests, libraries alike, so that no shared record changes
# size between them): a 32-bit program reading a directory of a 64-bit file system otherwise gets
# EOVERFLOW for inode numbers and directory offsets that do not fit 32 bits.
add_compile_definitions(_FILE_OFFSET_BITS=64)

# ARMv4T has no atomic instructions: the compiler calls __sync helpers, which every program and
# library of the tree takes from these ARMv4T ones instead of libgcc's ARMv5TE code.
if(KV_ARMV4T_SYNC_HELPERS)
  add_library(kv_armv4t_sync STATIC ${CMAKE_CURRENT_LIST_DIR}/armv4t/sync_helpers.c)
  target_compile_options(kv_armv4t_sync PRIVATE -Wall -Wextra -Werror)
  link_libraries(kv_armv4t_sync)
endif()
set(CMAKE_CXX_STANDARD_REQUIRED ON)

set(KV_SYSTEM_CXX_FLAGS
  -std=c++11 -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden
  -Wall -Wextra -Werror -Wno-unused-parameter -Wglobal-constructors)
# GCC has no -Wglobal-constructors; keep the list portable between compilers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(REMOVE_ITEM KV_SYSTEM_CXX_FLAGS -Wglobal-constructors)
endif()

# kv_system_code(target): apply the system-code rules to a target's own sources.
function(kv_system_code target)
  target_compile_options(${target} PRIVATE ${KV_SYSTEM_CXX_FLAGS})
  set_target_properties(${target} PROPERTIES CXX_STANDARD 11 CXX_EXTENSIONS OFF
                                             C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Host and test code: C++17, warnings on (not fatal for third-party headers).
set(KV_HOST_CXX_FLAGS -Wall -Wextra -Wno-unused-parameter)
# A test that starts a program of the tree starts it through the emulator, when there is one
# (tests/support/program.h): KV_EMULATOR_ARGV holds its words as a list of C strings.
set(KV_EMULATOR_DEFINITION "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(words "")
  foreach(w IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND words "\"${w}\",")
  endforeach()
  set(KV_EMULATOR_DEFINITION "KV_EMULATOR_ARGV=${words}")
endif()
function(kv_host_code target)
  target_compile_options(${target} PRIVATE ${KV_HOST_CXX_FLAGS})
  if(KV_EMULATOR_DEFINITION)
    target_compile_definitions(${target} PRIVATE "${KV_EMULATOR_DEFINITION}")
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
