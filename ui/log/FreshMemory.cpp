// SPDX-License-Identifier: MIT
#include "FreshMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

std::size_t FreshMemory::PageSize() {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

FreshMemory::~FreshMemory() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (void* memory : ready_) Unmap(memory);
}

// Huge pages are asked for: faulting in fresh memory a small page at a time
// costs most.
void* FreshMemory::Map(std::size_t size) {
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  madvise(memory, size, MADV_HUGEPAGE);
  return memory;
}

// Writes every page once: with the kernel's own call where it has one, else
// a byte a page.
void* FreshMemory::MapWritten(std::size_t size) {
  void* memory = Map(size);
  if (!memory || madvise(memory, size, MADV_POPULATE_WRITE) == 0) return memory;
  auto* bytes = static_cast<volatile char*>(memory);
  for (std::size_t at = 0; at < size; at += PageSize()) bytes[at] = 0;
  return memory;
}

void FreshMemory::Unmap(void* memory) const {
  munmap(memory, size_);
}

void FreshMemory::Prepare(std::size_t size, std::size_t count) {
  {
    const std::lock_guard lock(mutex_);
    if (size != size_) {
      for (void* memory : ready_) Unmap(memory);
      ready_.clear();
      size_ = size;
    }
    wanted_ = count;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void* FreshMemory::Take(std::size_t size) {
  void* memory = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (size != size_ || ready_.empty()) return nullptr;
    memory = ready_.front();
    ready_.pop_front();
  }
  wake_.notify_one();
  return memory;
}

void FreshMemory::Drop() {
  const std::lock_guard lock(mutex_);
  wanted_ = 0;
  for (void* memory : ready_) Unmap(memory);
  ready_.clear();
}

// A mapping made while the size changed, or no longer wanted, is given back;
// when memory runs out, preparing stops until it is asked for again.
void FreshMemory::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || ready_.size() + making_ < wanted_; });
    if (stop_) return;
    const std::size_t size = size_;
    ++making_;
    lock.unlock();
    void* memory = MapWritten(size);
    lock.lock();
    --making_;
    if (!memory) {
      wanted_ = 0;
    } else if (stop_ || size != size_ || ready_.size() >= wanted_) {
      munmap(memory, size);
    } else {
      ready_.push_back(memory);
    }
  }
}
