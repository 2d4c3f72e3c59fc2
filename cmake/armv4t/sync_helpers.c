/* The __sync operations that compilers call on ARMv4T Linux, which has no atomic instructions,
 * built as ARMv4T code. They use the kernel's user helpers (compare-and-swap at 0xffff0fc0, memory
 * barrier at 0xffff0fa0), which work across processes and which the emulator provides. libgcc's
 * own copies are ARMv5TE code (blx, clz) on Debian's armel: these come first in every link of the
 * ARMv4T build, so that none of libgcc's is linked. Bytes and halfwords are swapped inside their
 * aligned word. */
#include <stdint.h>

/* Each read-modify-write is a loop: read the aligned 32-bit word that holds the value, compute the
   whole new word, and let the kernel helper store it only if the word is still the one read.
   update does this for an arbitrary operation, compare_swap for an expected value, and SYNC_FAMILY
   wraps both as functions for 1, 2 and 4 bytes. The fetch-first functions return the old value as
   it comes back; the others apply the operation to it once more to get the new value. */
typedef int (*kuser_cmpxchg_fn)(int oldval, int newval, volatile int* ptr);
typedef void (*kuser_barrier_fn)(void);
/* The helper answers 0 when it has stored newval and nonzero when it has not, which is why both
   loops end on 0 and read again otherwise. */
#define KUSER_CMPXCHG ((kuser_cmpxchg_fn)0xffff0fc0u)
#define KUSER_BARRIER ((kuser_barrier_fn)0xffff0fa0u)

/* Hidden symbols are not exported, so each linked module calls its own copy and does not offer
   these names to others. */
#define HIDDEN __attribute__((visibility("hidden")))

/* Replaces the `size`-byte value at p by op(old) when it still holds old; answers the value before. */
static unsigned int update(volatile void* p, unsigned int size, unsigned int (*op)(unsigned int, unsigned int),
                           unsigned int operand) {
  uintptr_t address = (uintptr_t)p;
  /* The helper swaps whole aligned words, so the low two address bits are cleared here and turned
     into a bit position below. */
  volatile int* word = (volatile int*)(address & ~(uintptr_t)3);
  /* With little-endian byte order, a halfword at an address ending in binary 10 gets shift 16 and
     mask 0xffff0000. The value must be naturally aligned, since a field that crossed into the next
     word would be cut off by the mask. */
  unsigned int shift = (unsigned int)(address & 3) * 8;
  /* Size 4 is a case of its own because shifting a 32-bit value by 32 is undefined in C. */
  unsigned int mask = size == 4 ? 0xffffffffu : ((1u << (size * 8)) - 1) << shift;
  for (;;) {
    /* The word is read afresh on every turn, so a retry computes from the current contents and not
       from the stale ones. */
    unsigned int w = (unsigned int)*word;
    unsigned int old = (w & mask) >> shift;
    /* Bits outside the field are copied from w, and the mask drops any carry: adding 1 to a byte
       of 0xff gives 0x100, of which 0x00 is stored while the neighbouring bytes stay as they were. */
    unsigned int next = (w & ~mask) | ((op(old, operand) << shift) & mask);
    /* A change to a neighbouring byte also makes the swap fail, which only costs another turn. The
       old value returned is the one the stored word was computed from. */
    if (KUSER_CMPXCHG((int)w, (int)next, word) == 0) return old;
  }
}

/* Compare-and-swap of a `size`-byte value: the value before; swapped only if it was expected. */
static unsigned int compare_swap(volatile void* p, unsigned int size, unsigned int expected,
                                 unsigned int desired) {
  uintptr_t address = (uintptr_t)p;
  volatile int* word = (volatile int*)(address & ~(uintptr_t)3);
  unsigned int shift = (unsigned int)(address & 3) * 8;
  unsigned int mask = size == 4 ? 0xffffffffu : ((1u << (size * 8)) - 1) << shift;
  for (;;) {
    unsigned int w = (unsigned int)*word;
    unsigned int old = (w & mask) >> shift;
    /* The expected value is cut to the field's width before comparing, as old is already shifted
       down and zero-extended. On a mismatch nothing is written, and the differing value tells the
       caller that the swap did not happen. */
    if (old != (expected & (mask >> shift))) return old;
    unsigned int next = (w & ~mask) | ((desired << shift) & mask);
    /* Failure here means that some byte of the word changed after the read, not necessarily this
       field. The loop therefore compares again instead of reporting a mismatch. */
    if (KUSER_CMPXCHG((int)w, (int)next, word) == 0) return old;
  }
}

static unsigned int op_add(unsigned int a, unsigned int b) { return a + b; }
static unsigned int op_sub(unsigned int a, unsigned int b) { return a - b; }
static unsigned int op_or(unsigned int a, unsigned int b) { return a | b; }
static unsigned int op_and(unsigned int a, unsigned int b) { return a & b; }
static unsigned int op_xor(unsigned int a, unsigned int b) { return a ^ b; }
/* The complement sets the bits above a narrow field too: for bytes 0xff and 0x0f it gives
   0xfffffff0, and the mask in update keeps 0xf0. */
static unsigned int op_nand(unsigned int a, unsigned int b) { return ~(a & b); }
/* Ignoring the old value turns update into an unconditional exchange, as the test-and-set
   functions need. */
static unsigned int op_set(unsigned int a, unsigned int b) { (void)a; return b; }

/* The names are the compiler's; asm labels keep them apart from its built-in declarations. */
#define SYNC_FAMILY(type, n)                                                                      \
  HIDDEN type kv_fetch_add_##n(volatile void* p, type v) __asm__("__sync_fetch_and_add_" #n);   \
  type kv_fetch_add_##n(volatile void* p, type v) { return (type)update(p, n, op_add, v); }      \
  HIDDEN type kv_fetch_sub_##n(volatile void* p, type v) __asm__("__sync_fetch_and_sub_" #n);   \
  type kv_fetch_sub_##n(volatile void* p, type v) { return (type)update(p, n, op_sub, v); }      \
  HIDDEN type kv_fetch_or_##n(volatile void* p, type v) __asm__("__sync_fetch_and_or_" #n);     \
  type kv_fetch_or_##n(volatile void* p, type v) { return (type)update(p, n, op_or, v); }        \
  HIDDEN type kv_fetch_and_##n(volatile void* p, type v) __asm__("__sync_fetch_and_and_" #n);   \
  type kv_fetch_and_##n(volatile void* p, type v) { return (type)update(p, n, op_and, v); }      \
  HIDDEN type kv_fetch_xor_##n(volatile void* p, type v) __asm__("__sync_fetch_and_xor_" #n);   \
  type kv_fetch_xor_##n(volatile void* p, type v) { return (type)update(p, n, op_xor, v); }      \
  HIDDEN type kv_fetch_nand_##n(volatile void* p, type v) __asm__("__sync_fetch_and_nand_" #n); \
  type kv_fetch_nand_##n(volatile void* p, type v) { return (type)update(p, n, op_nand, v); }    \
  HIDDEN type kv_add_fetch_##n(volatile void* p, type v) __asm__("__sync_add_and_fetch_" #n);   \
  type kv_add_fetch_##n(volatile void* p, type v) { return (type)(update(p, n, op_add, v) + v); } \
  HIDDEN type kv_sub_fetch_##n(volatile void* p, type v) __asm__("__sync_sub_and_fetch_" #n);   \
  type kv_sub_fetch_##n(volatile void* p, type v) { return (type)(update(p, n, op_sub, v) - v); } \
  HIDDEN type kv_or_fetch_##n(volatile void* p, type v) __asm__("__sync_or_and_fetch_" #n);     \
  type kv_or_fetch_##n(volatile void* p, type v) { return (type)(update(p, n, op_or, v) | v); }  \
  HIDDEN type kv_and_fetch_##n(volatile void* p, type v) __asm__("__sync_and_and_fetch_" #n);   \
  type kv_and_fetch_##n(volatile void* p, type v) { return (type)(update(p, n, op_and, v) & v); } \
  HIDDEN type kv_xor_fetch_##n(volatile void* p, type v) __asm__("__sync_xor_and_fetch_" #n);   \
  type kv_xor_fetch_##n(volatile void* p, type v) { return (type)(update(p, n, op_xor, v) ^ v); } \
  HIDDEN type kv_nand_fetch_##n(volatile void* p, type v) __asm__("__sync_nand_and_fetch_" #n); \
  type kv_nand_fetch_##n(volatile void* p, type v) {                                             \
    return (type)~(update(p, n, op_nand, v) & v);                                                \
  }                                                                                              \
  HIDDEN type kv_val_cas_##n(volatile void* p, type o, type d)                                   \
      __asm__("__sync_val_compare_and_swap_" #n);                                                \
  type kv_val_cas_##n(volatile void* p, type o, type d) { return (type)compare_swap(p, n, o, d); } \
  HIDDEN _Bool kv_bool_cas_##n(volatile void* p, type o, type d)                                 \
      __asm__("__sync_bool_compare_and_swap_" #n);                                               \
  _Bool kv_bool_cas_##n(volatile void* p, type o, type d) {                                      \
    return (type)compare_swap(p, n, o, d) == o;                                                  \
  }                                                                                              \
  HIDDEN type kv_test_set_##n(volatile void* p, type v) __asm__("__sync_lock_test_and_set_" #n); \
  type kv_test_set_##n(volatile void* p, type v) { return (type)update(p, n, op_set, v); }       \
  HIDDEN void kv_release_##n(volatile void* p) __asm__("__sync_lock_release_" #n);              \
  void kv_release_##n(volatile void* p) {                                                        \
    KUSER_BARRIER();                                                                             \
    *(volatile type*)p = 0;                                                                      \
  }

/* The number must equal the size of the type, because it sets the mask while the type cuts the
   result: adding 1 to a byte of 0xff computes 0x100 again from the old value, and the cast returns
   0, the same as what was stored. In the release function the barrier comes before the zero is
   stored, so that writes made under the lock are visible before the lock appears free. */
SYNC_FAMILY(uint8_t, 1)
SYNC_FAMILY(uint16_t, 2)
SYNC_FAMILY(uint32_t, 4)

HIDDEN void kv_synchronize(void) __asm__("__sync_synchronize");
void kv_synchronize(void) { KUSER_BARRIER(); }
