// The pool the packer compresses on: how it ends when a result is refused or an exception comes
// (std::bad_alloc in a 32-bit process), on one thread and on several. The images it makes are
// checked in cramfs_tools_test.cpp.
#include "cramfs/ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <numeric>
#include <vector>

namespace {

enum class Ending { kProduceThrows, kConsumeThrows, kConsumeRefuses };

struct PoolEnding {
  const char* name;
  Ending ending;
};

void PrintTo(const PoolEnding& ending, std::ostream* out) { *out << ending.name; }

class OrderedPoolTest : public ::testing::TestWithParam<PoolEnding> {};

TEST_P(OrderedPoolTest, stops_at_the_item_in_order_and_reaches_the_caller_with_no_thread_left) {
  constexpr std::size_t kCount = 300, kWindow = 8, kAt = 41;
  const Ending ending = GetParam().ending;
  for (const unsigned threads : {1u, 4u}) {
    std::atomic<std::size_t> furthest{0};
    std::vector<std::size_t> consumed;
    bool whole = true, threw = false;
    try {
      whole = cramfs::RunOrdered<std::size_t>(
          kCount, threads, kWindow,
          [&](unsigned worker, std::size_t index) {
            EXPECT_LT(worker, threads);
            std::size_t seen = furthest.load();
            while (seen < index && !furthest.compare_exchange_weak(seen, index)) {
            }
            if (ending == Ending::kProduceThrows && index == kAt) throw std::bad_alloc();
            return index * 3;
          },
          [&](std::size_t index, std::size_t& result) {
            EXPECT_EQ(result, index * 3);
            consumed.push_back(index);
            if (index == kAt && ending == Ending::kConsumeThrows) throw std::bad_alloc();
            return !(index == kAt && ending == Ending::kConsumeRefuses);
          });
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    EXPECT_EQ(threw, ending != Ending::kConsumeRefuses) << threads << " threads";
    if (!threw) {
      EXPECT_FALSE(whole) << threads << " threads";
    }
    // Every result up to the stop, in order; the one that failed to be made is not handed over.
    const std::size_t handed = ending == Ending::kProduceThrows ? consumed.size() : kAt + 1;
    std::vector<std::size_t> in_order(handed);
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(consumed, in_order) << threads << " threads";
    EXPECT_LE(consumed.size(), kAt + (ending == Ending::kProduceThrows ? 0 : 1));
    // Nothing was made beyond the window once the consumer stopped.
    EXPECT_LT(furthest.load(), kAt + kWindow) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachEnding, OrderedPoolTest,
    ::testing::Values(PoolEnding{"a_worker_throws", Ending::kProduceThrows},
                      PoolEnding{"the_consumer_throws", Ending::kConsumeThrows},
                      PoolEnding{"the_consumer_refuses_a_result", Ending::kConsumeRefuses}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
