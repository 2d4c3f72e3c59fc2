// The OEM layer's privileged-call gate: the three request kinds, the service table as the
// configuration shapes it, malformed requests, and other I/O control codes.
#include <cstring>
#include <set>

#include "fixture.h"
#include "host/oem.h"
#include "platform/cpu.h"
#include "platform/gate.h"
#include "platform/lasterror.h"

namespace {

using Gate = kt::Module;

// The called functions store the processor mode they ran in here, because their return value is
// already used for the result.
DWORD g_modeDuringCall;

// The weights differ, so a lost or swapped argument changes the sum when the values differ.
DWORD Weighted(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g, DWORD h) {
  g_modeDuringCall = ArmReadCpsr() & ARM_MODE_MASK;
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}
DWORD Twice(DWORD a) {
  g_modeDuringCall = ArmReadCpsr() & ARM_MODE_MASK;
  return 2 * a;
}
// The main ID reads as 0 in user mode, so a real ID in the result shows that the call ran
// privileged.
DWORD MainIdInKernel() { return ArmReadMainId(); }

// Requests carry addresses as 32-bit words, so functions and buffers passed this way have to lie
// below 4 GB; the cast drops higher bits.
DWORD Addr(const void* f) { return DWORD(uintptr_t(f)); }

BOOL Issue(const DWORD* words, DWORD inSize, DWORD* out, DWORD outSize = 4, DWORD* count = nullptr) {
  return KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, const_cast<DWORD*>(words), inSize, out,
                         outSize, count);
}

KernelServiceTable FetchTable(DWORD outSize, DWORD* count) {
  KernelServiceTable t;
  // The fill makes slots that the gate did not write readable as 0xEEEEEEEE, which sets them apart
  // from slots it wrote as 0.
  std::memset(&t, 0xEE, sizeof t);
  DWORD req = GATE_REQUEST_TABLE;
  *count = 0xDEAD;
  EXPECT_TRUE(Issue(&req, 4, t.slot, outSize, count));
  return t;
}

TEST_F(Gate, KindZeroRunsTheFunctionInKernelModeWithItsArguments) {
  DWORD out = 0, count = 0;
  // A kind 0 request is the kind, the function and then up to eight arguments. Here seven ones
  // give 1 + 2 + ... + 7 = 28, and the last argument adds 8 * 100, so 828 comes back.
  DWORD eight[10] = {0, Addr((void*)&Weighted), 1, 1, 1, 1, 1, 1, 1, 100};
  ASSERT_TRUE(Issue(eight, GATE_CALL_BYTES(8), &out, 4, &count));
  EXPECT_EQ(out, 1u + 2 + 3 + 4 + 5 + 6 + 7 + 800);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(g_modeDuringCall, ARM_MODE_SYSTEM);
  EXPECT_EQ(ArmReadCpsr() & ARM_MODE_MASK, ARM_MODE_USER) << "mode restored after the call";

  DWORD one[3] = {0, Addr((void*)&Twice), 21};
  ASSERT_TRUE(Issue(one, 12, &out));
  EXPECT_EQ(out, 42u);
  DWORD none[2] = {0, Addr((void*)&MainIdInKernel)};
  ASSERT_TRUE(Issue(none, 8, &out));
  EXPECT_EQ(out, vm::kMainIdPxa270);
  EXPECT_TRUE(vm::GuestErrors().empty());

  auto t = vm::Trace();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().kind, vm::TraceEntry::GateRequest);
  EXPECT_EQ(t.back().address, GATE_REQUEST_CALL);
  // The last request was the one without arguments: two words, 8 bytes.
  EXPECT_EQ(t.back().value, 8u);
  EXPECT_EQ(t.back().detail.find("0x00000000 0x"), 0u);
}

// The gate has to put back the mode the caller had, not simply switch to user mode at the end.
TEST_F(Gate, KindZeroKeepsAPrivilegedCallerPrivileged) {
  kt::Privileged p;
  DWORD out = 0;
  DWORD one[3] = {0, Addr((void*)&Twice), 4};
  ASSERT_TRUE(Issue(one, 12, &out));
  EXPECT_EQ(out, 8u);
  EXPECT_TRUE(vm::ThreadPrivileged());
}

TEST_F(Gate, KindTwoHandsOutTheTableWithTheKernelsPhysicalMemoryRoutines) {
  DWORD count;
  // 200 bytes are room for 50 slots of four bytes.
  KernelServiceTable t = FetchTable(200, &count);
  EXPECT_EQ(count, 200u);
  // Besides the kernel's physical memory, the interrupt calls fill their slots (16, 21, 22, 23,
  // 25, 27), and the static mapping (9) and closing a kernel handle (42) theirs.
  const std::set<DWORD> filled = {KERNEL_SERVICE_ALLOC_PHYS_MEM, KERNEL_SERVICE_FREE_PHYS_MEM,
                                  9, 16, 21, 22, 23, 25, 27, 42};
  for (DWORD s = 0; s < KERNEL_SERVICE_SLOTS; ++s) {
    if (filled.count(s))
      EXPECT_NE(t.slot[s], 0u) << s;
    else
      EXPECT_EQ(t.slot[s], 0u) << s;
  }
  // The unprivileged allocation of the core: slot 2, map into the caller, slot 17.
  DWORD phys = 0, kaddr = 0, ok = 0;
  // Five arguments make seven words, 28 bytes. The last argument is the address where the routine
  // stores the physical address, while the kernel address comes back as the result.
  DWORD alloc[7] = {0, t.slot[2], 0x2000, PAGE_READWRITE, 0, 0, Addr(&phys)};
  ASSERT_TRUE(Issue(alloc, 28, &kaddr));
  ASSERT_NE(kaddr, 0u);
  EXPECT_EQ(phys, 0xA0000000u + (32u << 20));
  void* r = VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS);
  // Kind 1 carries destination, source, size and flags, 20 bytes with the kind. kaddr goes in as
  // it is; the physical source in the kind 1 test is shifted right by 8 and uses other flags.
  DWORD copy[5] = {1, Addr(r), kaddr, 0x2000, 0x204};
  ASSERT_TRUE(Issue(copy, 20, &ok));
  EXPECT_EQ(ok, 1u);
  DWORD release[3] = {0, t.slot[17], kaddr};
  DWORD freed = 0;
  ASSERT_TRUE(Issue(release, 12, &freed));
  EXPECT_EQ(freed, 1u);
  // The block was freed above, but the mapping at r must still reach its bytes. Index 5 is byte
  // offset 20, hence the read at phys + 20.
  static_cast<volatile uint32_t*>(r)[5] = 0x600D;
  uint32_t v = 0;
  ASSERT_TRUE(vm::PhysRead(phys + 20, &v, 4));
  EXPECT_EQ(v, 0x600Du);
  EXPECT_FALSE(vm::ThreadPrivileged());
}

TEST_F(Gate, TableSizeFollowsTheOutputAndTheConfiguration) {
  DWORD count;
  KernelServiceTable t = FetchTable(12, &count);   // room for three slots only
  EXPECT_EQ(count, 12u);
  EXPECT_NE(t.slot[2], 0u);
  EXPECT_EQ(t.slot[3], 0xEEEEEEEEu);                // untouched beyond the output

  vm::ModuleConfig c = Config();
  // 64 bytes hold slots 0 to 15, so slot 16 keeps the fill although the output has room for it.
  // Slot 2 lies inside the table and is written as 0 because it is listed as missing.
  c.serviceTableBytes = 64;                         // an OEM layer with a shorter table
  c.missingSlots = {2};
  vm::Boot(c);
  t = FetchTable(200, &count);
  EXPECT_EQ(count, 64u);
  EXPECT_EQ(t.slot[2], 0u);
  EXPECT_EQ(t.slot[16], 0xEEEEEEEEu);
  EXPECT_EQ(t.slot[17], 0xEEEEEEEEu);

  c.serviceTableBytes = 0;                          // no table at all
  c.missingSlots.clear();
  vm::Boot(c);
  t = FetchTable(200, &count);
  // Having no table is not an error: FetchTable still expects success, with a count of 0 and the
  // output untouched.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(t.slot[0], 0xEEEEEEEEu);
}

TEST_F(Gate, OtherSubsystemsFillSlots) {
  vm::SetServiceSlot(23, Addr((void*)&Twice));
  DWORD count;
  KernelServiceTable t = FetchTable(200, &count);
  EXPECT_EQ(t.slot[23], Addr((void*)&Twice));
  vm::ModuleConfig c = Config();
  // A slot listed as missing reads 0 even when a subsystem has filled it.
  c.missingSlots = {23};
  vm::Boot(c);
  t = FetchTable(200, &count);
  EXPECT_EQ(t.slot[23], 0u);
  vm::SetServiceSlot(23, 0);
}

TEST_F(Gate, KindOneCopiesInKernelModeAndReportsFailure) {
  void* r = VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS);
  DWORD out = 0;
  DWORD copy[5] = {1, Addr(r), 0x41300000u >> 8, 0x2000, 0x604};
  ASSERT_TRUE(Issue(copy, 20, &out));
  EXPECT_EQ(out, 1u);
  EXPECT_FALSE(vm::ThreadPrivileged());
  // 0x3000 bytes do not fit the 0x2000 reserved at r. The request is well formed, so the copy is
  // tried, and its failure is written to out as 0; a malformed request leaves out alone.
  DWORD tooBig[5] = {1, Addr(r), 0x41300000u >> 8, 0x3000, 0x604};
  out = 7;
  EXPECT_FALSE(Issue(tooBig, 20, &out));
  EXPECT_EQ(out, 0u);
}

TEST_F(Gate, MalformedRequestsFailAndLeaveTheOutputAlone) {
  DWORD f = Addr((void*)&Twice);
  // The sizes sit next to the valid ones: nine arguments need 44 bytes where eight take 40, and
  // kind 1 is tried with 16 and 24 bytes around its 20.
  struct Case {
    const char* what;
    std::vector<DWORD> words;
    DWORD inSize;
    DWORD outSize;
  } cases[] = {
      {"kind 0 without a function word", {0}, 4, 4},
      {"kind 0 with nine arguments", {0, f, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 44, 4},
      {"kind 0 of a size not whole words", {0, f, 1}, 10, 4},
      {"kind 0 with a short output", {0, f, 1}, 12, 2},
      {"kind 0 of address 0", {0, 0, 1}, 12, 4},
      {"kind 0 of no code", {0, 0x00001230, 1}, 12, 4},
      {"kind 1 of 16 bytes", {1, 0, 0, 0}, 16, 4},
      {"kind 1 of 24 bytes", {1, 0, 0, 0, 0, 0}, 24, 4},
      {"kind 2 of 8 bytes", {2, 0}, 8, 200},
      {"kind 2 with no output", {2}, 4, 0},
      {"an unknown kind", {3, 0, 0}, 12, 4},
      {"an empty request", {0}, 0, 4},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so that the check for exactly one error counts this request alone.
    vm::ClearGuestErrors();
    DWORD out[50];
    std::memset(out, 0x5A, sizeof out);
    DWORD count = 0x77;
    SetLastError(0);
    EXPECT_FALSE(Issue(c.words.data(), c.inSize, out, c.outSize, &count)) << c.what;
    EXPECT_EQ(out[0], 0x5A5A5A5Au) << c.what;
    EXPECT_EQ(count, 0x77u) << c.what;
    EXPECT_EQ(GetLastError(), 87u) << c.what;
    EXPECT_EQ(vm::GuestErrors().size(), 1u) << c.what;
  }
  DWORD out = 0;
  // A null request with a size that would be valid has to be refused too.
  EXPECT_FALSE(KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, nullptr, 12, &out, 4, nullptr));
}

BOOL EchoControl(uint32_t code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
  if (!out || outSize < 4) return FALSE;
  // Mixing code and size shows that both arrive: 0x01010000 ^ 3 = 0x01010003.
  DWORD v = code ^ inSize;
  std::memcpy(out, &v, 4);
  if (returned) *returned = 4;
  return TRUE;
}

TEST_F(Gate, OtherCodesGoToTheirSubsystemOrFail) {
  DWORD out = 0, count = 0;
  EXPECT_FALSE(KernelIoControl(0x01010000, nullptr, 0, &out, 4, &count));
  EXPECT_EQ(GetLastError(), 50u);
  vm::RegisterIoControl(0x01010000, &EchoControl);
  EXPECT_TRUE(KernelIoControl(0x01010000, nullptr, 3, &out, 4, &count));
  EXPECT_EQ(out, 0x01010003u);
  // Registering null takes the handler away, and the code fails again as it did at the start.
  vm::RegisterIoControl(0x01010000, nullptr);
  EXPECT_FALSE(KernelIoControl(0x01010000, nullptr, 0, &out, 4, &count));
  // The gate stays the OEM layer's own.
  vm::RegisterIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, &EchoControl);
  // Had EchoControl taken over the gate's code, the count would be 4 and not the 200 bytes of the
  // table.
  DWORD req = GATE_REQUEST_TABLE;
  KernelServiceTable t;
  ASSERT_TRUE(KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, &req, 4, &t, 200, &count));
  EXPECT_EQ(count, 200u);
}

}  // namespace
