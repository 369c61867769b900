// Work on every core, results in order: the packer compresses blocks in parallel and still
// writes the image front to back, byte for byte as one thread would.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cramfs {

// Runs produce(worker, i) for every i below `count` on `threads` threads, at most `window` items
// ahead of the consumer, and hands each result to consume(i, result) on the calling thread in
// the order of i. Stops early when consume returns false; returns whether all were consumed.
template <typename Result>
bool RunOrdered(std::size_t count, unsigned threads, std::size_t window,
                const std::function<Result(unsigned worker, std::size_t index)>& produce,
                const std::function<bool(std::size_t index, Result& result)>& consume) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Result>> results(count);
  std::size_t next = 0, consumed = 0;
  bool stop = false;

  auto work = [&](unsigned worker) {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
      if (stop || next >= count) return;
      const std::size_t index = next++;
      lock.unlock();
      Result result = produce(worker, index);
      lock.lock();
      results[index] = std::move(result);
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned worker = 0; worker < threads; ++worker) pool.emplace_back(work, worker);

  bool whole = true;
  for (std::size_t index = 0; index < count; ++index) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return results[index].has_value(); });
    Result result = std::move(*results[index]);
    results[index].reset();
    lock.unlock();
    const bool go_on = consume(index, result);
    lock.lock();
    consumed = index + 1;
    if (!go_on) stop = true;
    changed.notify_all();
    if (!go_on) {
      whole = false;
      break;
    }
  }
  for (std::thread& thread : pool) thread.join();
  return whole;
}

}  // namespace cramfs
