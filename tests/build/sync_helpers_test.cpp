// The ARMv4T build's __sync helpers under contention: threads that update neighbouring bytes and
// halfwords of one word lose no update and disturb no neighbour.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct alignas(4) Word {
  volatile uint8_t bytes[4];
};

TEST(SyncHelpers, NeighbouringBytesCountExactly) {
  Word w{{0, 0, 0, 0}};
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int b = 0; b < 4; ++b)
    threads.emplace_back([&w, b] {
      for (int i = 0; i < kRounds; ++i) __sync_fetch_and_add(&w.bytes[b], uint8_t(b + 1));
    });
  for (auto& t : threads) t.join();
  for (int b = 0; b < 4; ++b) EXPECT_EQ(w.bytes[b], uint8_t(kRounds * (b + 1))) << "byte " << b;
}

TEST(SyncHelpers, HalfwordCompareAndSwapLosesNoIncrement) {
  alignas(4) volatile uint16_t halves[2] = {0, 0};
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&halves, t] {
      volatile uint16_t* h = &halves[t % 2];
      for (int i = 0; i < kRounds; ++i) {
        uint16_t seen;
        do {
          seen = *h;
        } while (!__sync_bool_compare_and_swap(h, seen, uint16_t(seen + 1)));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(halves[0], uint16_t(2 * kRounds));
  EXPECT_EQ(halves[1], uint16_t(2 * kRounds));
  // A compare that does not match leaves the value and answers it.
  EXPECT_EQ(__sync_val_compare_and_swap(&halves[1], uint16_t(7), uint16_t(9)), uint16_t(2 * kRounds));
  EXPECT_EQ(halves[1], uint16_t(2 * kRounds));
  EXPECT_EQ(__sync_lock_test_and_set(&halves[0], uint16_t(5)), uint16_t(2 * kRounds));
  EXPECT_EQ(__sync_nand_and_fetch(&halves[0], uint16_t(4)), uint16_t(~(5 & 4)));
}

}  // namespace
