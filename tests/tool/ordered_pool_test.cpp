// The ordered pool on its own, without the tool: every job runs once and
// its result comes back in input order, however the jobs' times vary; no
// job starts past the lead of what was delivered; a stop ends it with
// every result done still delivered; a consumer that stops takes no more
// runs. Run under ThreadSanitizer in the proof stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ordered_pool.h"

using quillmark::tool::OrderedPool;

namespace {

using Pool = OrderedPool<std::size_t>;

Pool::Settings With(std::size_t threads, std::size_t chunk, std::size_t lead) {
  Pool::Settings settings;
  settings.threads = threads;
  settings.chunk = chunk;
  settings.lead = lead;
  return settings;
}

// Jobs of uneven length, from a fixed seed: later jobs often end first.
std::vector<int> Delays(std::size_t count) {
  std::mt19937 random(20270105);
  std::vector<int> delays(count);
  for (int& delay : delays) delay = static_cast<int>(random() % 200);
  return delays;
}

TEST(OrderedPoolTest, EveryJobRunsOnceAndComesBackInOrder) {
  const struct {
    std::size_t count, threads, chunk, lead;
  } cases[] = {{0, 4, 8, 64}, {1, 4, 8, 64}, {1000, 1, 8, 64}, {1000, 8, 1, 16},
               {1000, 8, 64, 64}, {1000, 15, 7, 30}, {3, 0, 8, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " jobs, " + std::to_string(c.threads) + " threads, chunk " +
                 std::to_string(c.chunk) + ", lead " + std::to_string(c.lead));
    const std::vector<int> delays = Delays(c.count);
    std::vector<int> runs(c.count, 0);  // each slot written by the one job of that number
    std::mutex started;
    std::size_t highest = 0;  // the highest job started
    std::vector<std::size_t> delivered;
    const std::size_t notStarted = Pool::Run(
        c.count, With(c.threads, c.chunk, c.lead),
        [&](std::size_t i) {
          {
            std::lock_guard<std::mutex> lock(started);
            highest = std::max(highest, i);
          }
          ++runs[i];
          std::this_thread::sleep_for(std::chrono::microseconds(delays[i]));
          return i * 3;
        },
        [] { return false; },
        [&](std::size_t i, std::size_t& result, bool) {
          EXPECT_EQ(result, i * 3);
          {
            // No job started a lead or more past what is being delivered.
            std::lock_guard<std::mutex> lock(started);
            EXPECT_LT(highest, i + c.lead + c.chunk);
          }
          delivered.push_back(i);
          return true;
        });
    EXPECT_EQ(notStarted, 0u);
    ASSERT_EQ(delivered.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(delivered[i], i);
      EXPECT_EQ(runs[i], 1) << "job " << i;
    }
  }
}

// A stop asked between jobs: a worker starts no job once it has seen it
// (each other worker may be between its look and its start), and each job
// that ran is delivered, in order, the others counted as not started.
TEST(OrderedPoolTest, AStopStartsNoJobAndDeliversEveryResultDone) {
  for (const std::size_t threads : {0u, 1u, 6u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    constexpr std::size_t kCount = 2000;
    std::mutex guard;
    bool stop = false;
    std::size_t ran = 0;
    std::vector<bool> didRun(kCount, false);
    std::vector<std::size_t> delivered;
    const std::size_t notStarted = Pool::Run(
        kCount, With(threads, 16, 256),
        [&](std::size_t i) {
          std::lock_guard<std::mutex> lock(guard);
          didRun[i] = true;
          if (++ran == 300) stop = true;
          return i;
        },
        [&] {
          std::lock_guard<std::mutex> lock(guard);
          return stop;
        },
        [&](std::size_t i, std::size_t&, bool) {
          delivered.push_back(i);
          return true;
        });
    EXPECT_GE(ran, 300u);
    EXPECT_LT(ran, 300u + std::max<std::size_t>(threads, 1));
    EXPECT_EQ(notStarted, kCount - ran);
    ASSERT_EQ(delivered.size(), ran);
    for (std::size_t k = 1; k < delivered.size(); ++k) EXPECT_LT(delivered[k - 1], delivered[k]);
    for (const std::size_t i : delivered) EXPECT_TRUE(didRun[i]);
  }
}

// A consumer that stops (an output that failed) takes no more runs: the
// workers finish the runs they hold, whose results are still delivered.
TEST(OrderedPoolTest, AConsumerThatStopsEndsThePool) {
  constexpr std::size_t kCount = 5000;
  constexpr std::size_t kChunk = 8;
  constexpr std::size_t kThreads = 4;
  std::size_t calls = 0;
  std::mutex guard;
  std::size_t ran = 0;
  const std::size_t notStarted = Pool::Run(
      kCount, With(kThreads, kChunk, 64),
      [&](std::size_t i) {
        std::lock_guard<std::mutex> lock(guard);
        ++ran;
        return i;
      },
      [] { return false; },
      [&](std::size_t, std::size_t&, bool) { return ++calls < 10; });
  EXPECT_GT(notStarted, 0u);
  EXPECT_EQ(ran, kCount - notStarted);
  // At most the lead and the runs under way past the tenth result.
  EXPECT_LE(ran, 10 + 64 + kThreads * kChunk);
  EXPECT_EQ(calls, ran) << "every result done is delivered";
}

}  // namespace
