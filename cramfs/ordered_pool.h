// Work on every core, results in order: the packer compresses blocks in parallel and still
// writes the image front to back, byte for byte as one thread would.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace cramfs {

// Runs produce(worker, i) for every i below `count` on up to `threads` threads, at most `window`
// items ahead of the consumer (`window` at least 1), and hands each result to consume(i, result)
// on the calling thread in the order of i; `worker` is below `threads`. Stops early when consume
// returns false; returns whether all were consumed. An exception from produce or consume
// (std::bad_alloc, say) stops the work and reaches the caller once every worker has ended.
template <typename Result>
bool RunOrdered(std::size_t count, unsigned threads, std::size_t window,
                const std::function<Result(unsigned worker, std::size_t index)>& produce,
                const std::function<bool(std::size_t index, Result& result)>& consume) {
  // One thread: the calling thread does the work and starts none, for a system that runs
  // threads badly (an emulator) or has none to spare.
  if (threads <= 1) {
    for (std::size_t index = 0; index < count; ++index) {
      Result result = produce(0, index);
      if (!consume(index, result)) return false;
    }
    return true;
  }

  // Each side is woken only when it can go on: the consumer when the result it waits for is
  // there, one worker when the consumer makes room in the window.
  std::mutex mutex;
  std::condition_variable result_ready, room;
  std::vector<std::optional<Result>> results(count);
  std::size_t next = 0, consumed = 0;
  std::size_t awaited = count;  // the result the consumer waits for; count: none
  bool stop = false;
  std::exception_ptr failure;  // the first exception a worker caught

  auto work = [&](unsigned worker) {
    std::unique_lock lock(mutex);
    while (true) {
      room.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
      if (stop || next >= count) return;
      const std::size_t index = next++;
      lock.unlock();
      // An exception that leaves a thread ends the program: it is handed to the consumer.
      std::optional<Result> result;
      std::exception_ptr thrown;
      try {
        result.emplace(produce(worker, index));
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      if (thrown) {
        if (!failure) failure = thrown;
        stop = true;
        room.notify_all();
        result_ready.notify_one();
      } else {
        results[index] = std::move(result);
        if (index == awaited) result_ready.notify_one();
      }
    }
  };

  // However this function is left, the workers are stopped and joined first: they use its
  // locals, and a std::thread destroyed while it runs ends the program.
  struct Pool {
    std::vector<std::thread> threads;
    std::function<void()> halt;
    ~Pool() {
      halt();
      for (std::thread& thread : threads) thread.join();
    }
  } pool{{}, [&] {
           std::lock_guard lock(mutex);
           stop = true;
           room.notify_all();
         }};
  // More threads than items in the window would only wait.
  threads = static_cast<unsigned>(std::min<std::size_t>({threads, count, window}));
  pool.threads.reserve(threads);
  for (unsigned worker = 0; worker < threads; ++worker) {
    try {
      pool.threads.emplace_back(work, worker);
    } catch (const std::system_error&) {
      // A system short of threads: those started do the work, in the same order.
      if (pool.threads.empty()) throw;
      break;
    }
  }

  for (std::size_t index = 0; index < count; ++index) {
    std::unique_lock lock(mutex);
    awaited = index;
    result_ready.wait(lock, [&] { return failure || results[index].has_value(); });
    awaited = count;
    if (failure) std::rethrow_exception(failure);
    Result result = std::move(*results[index]);
    results[index].reset();
    lock.unlock();
    const bool go_on = consume(index, result);
    lock.lock();
    if (!go_on) return false;  // the pool stops the workers, which take nothing more
    consumed = index + 1;
    room.notify_one();
  }
  return true;
}

}  // namespace cramfs
