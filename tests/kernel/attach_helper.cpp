// A second process for the attach test: attaches to the named module, checks what the first
// process left in RAM and in the register file, and leaves its own answers there.
#include <cstdio>

#include "host/vmodule.h"
#include "platform/kernel.h"
#include "platform/registers.h"

int main(int argc, char** argv) {
  if (argc != 2 || !vm::Attach(argv[1])) return 10;
  if (vm::Config().mainId != vm::kMainIdPxa310) return 11;
  vm::SetThreadPrivileged(true);
  auto* ram = static_cast<volatile ULONG*>(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS));
  auto* regs = static_cast<volatile ULONG*>(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS));
  if (!ram || !regs) return 12;
  if (!VirtualCopy((void*)ram, (void*)(0xA0200000u >> 8), 0x1000, 0x604)) return 13;
  if (!VirtualCopy((void*)regs, (void*)(0x4A100000u >> 8), 0x1000, 0x604)) return 14;
  if (ram[0] != 0x1111AAAAu) return 15;
  if (READ_REGISTER_ULONG(regs + 4) != 0x2222BBBBu) return 16;
  ram[1] = 0x3333CCCC;
  WRITE_REGISTER_ULONG(regs + 5, 0x4444DDDD);
  DWORD phys = 0;
  if (!AllocPhysMem(0x1000, PAGE_READWRITE, 0, 0, &phys)) return 17;
  ram[2] = phys;
  return 0;
}
