// Work on many files at once, its results handed on in list order: what a
// command prints and writes for a list of files is the same whatever the
// number of threads.
#pragma once
#include <cstddef>
#include <functional>

// The threads to use when -j is not given: one per processor.
int default_thread_count();

// `-j N` as the commands take it: 1 to 256 threads. False for anything
// else.
bool parse_thread_count(const char* text, int* threads);

// Runs work(i) for every i in [0, count) on `threads` threads and calls
// deliver(i) on the calling thread in order, i = 0, 1, ..., each once its
// work is done. At most `window` items are worked on or waiting beyond the
// one next to be delivered, so that the results held stay bounded; deliver
// should free what work(i) made. With one thread, or one item, everything
// runs on the calling thread, each work(i) followed by its deliver(i).
void run_in_order(size_t count, int threads, size_t window, const std::function<void(size_t)>& work,
                  const std::function<void(size_t)>& deliver);
