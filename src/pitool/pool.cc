// A pool of std::thread workers, claiming items in order within a window
// ahead of the delivery.
#include "pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Bounds both the default and what -j accepts.
constexpr int kMostThreads = 256;

}  // namespace

int default_thread_count() {
  const unsigned processors = std::thread::hardware_concurrency();
  // The library returns 0 when it cannot tell the number of processors.
  return processors == 0 ? 1 : int(std::min<unsigned>(processors, kMostThreads));
}

bool parse_thread_count(const char* text, int* threads) {
  // strtol alone would take leading blanks and a sign, so " 4" and "+4" are refused here.
  if (!text || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // "8x" stops at the x; a number too big for long comes back as LONG_MAX and fails the upper
  // bound.
  if (*end != '\0' || value < 1 || value > kMostThreads) return false;
  *threads = int(value);
  return true;
}

void run_in_order(size_t count, int threads, size_t window, const std::function<void(size_t)>& work,
                  const std::function<void(size_t)>& deliver) {
  window = std::max<size_t>(window, 1);
  // More workers than items or window places would only wait: 8 threads, 3 items and a window of
  // 16 give 3 workers.
  const size_t workers = std::min<size_t>(size_t(std::max(threads, 1)), std::min(count, window));
  if (workers <= 1) {
    for (size_t i = 0; i < count; ++i) {
      work(i);
      deliver(i);
    }
    return;
  }
  std::mutex lock;
  std::condition_variable claimable;  // an item came into the window
  std::condition_variable finished;   // an item's work is done
  std::vector<char> done(count, 0);
  size_t next = 0;       // the next item to claim
  size_t delivered = 0;  // items handed on so far

  auto worker = [&]() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      // With a window of 4 and nothing delivered, items 0 to 3 can be claimed; item 4 waits for
      // the first delivery.
      claimable.wait(held, [&] { return next >= count || next < delivered + window; });
      if (next >= count) return;
      const size_t item = next++;
      held.unlock();
      work(item);
      held.lock();
      done[item] = 1;
      finished.notify_one();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (size_t t = 0; t < workers; ++t) pool.emplace_back(worker);
  for (size_t item = 0; item < count; ++item) {
    {
      std::unique_lock<std::mutex> held(lock);
      finished.wait(held, [&] { return done[item] != 0; });
    }
    // Called without the lock, so a slow delivery does not hold up the workers.
    deliver(item);
    {
      std::lock_guard<std::mutex> held(lock);
      delivered = item + 1;
    }
    claimable.notify_all();
  }
  for (std::thread& thread : pool) thread.join();
}
