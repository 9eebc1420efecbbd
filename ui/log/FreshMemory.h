// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

// Anonymous memory for the log, mapped and written once ahead of need on a
// thread of its own (started the first time memory is asked for). The kernel
// clears a page the first time it is written; for a log that grows as fast
// as a peer sends, that clearing would otherwise be done on the window's
// thread, and it costs more than everything else the log does with a byte.
// It runs at the window's priority: at a lower one, the window's thread,
// busy with a flood, ends up clearing the pages itself.
class FreshMemory {
 public:
  FreshMemory() = default;
  ~FreshMemory();
  FreshMemory(const FreshMemory&) = delete;
  FreshMemory& operator=(const FreshMemory&) = delete;

  static std::size_t PageSize();
  // Maps `size` bytes (whole pages) on the calling thread, asking for huge
  // pages; null when no memory can be had.
  static void* Map(std::size_t size);
  // The same with every page written once.
  static void* MapWritten(std::size_t size);
  // Keeps `count` mappings of `size` bytes ready from now on; what is ready
  // of another size is given back.
  void Prepare(std::size_t size, std::size_t count);
  // A ready mapping of `size` bytes, or null when none is ready.
  void* Take(std::size_t size);
  // Gives back what is ready and stops preparing more.
  void Drop();

 private:
  void Run();
  void Unmap(void* memory) const;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<void*> ready_;
  // The size of every mapping in ready_, and how many there should be.
  std::size_t size_ = 0;
  std::size_t wanted_ = 0;
  // Mappings being made now.
  std::size_t making_ = 0;
  bool stop_ = false;
  std::thread thread_;
};
