// A counting replacement of the global allocation functions, for tests and benchmarks that show
// how many heap allocations a piece of code makes. Include it in exactly one source file of an
// executable.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace counting_allocator {
inline std::atomic<long> allocations{0};
inline std::atomic<long> bytes{0};

// Allocations made while one of these lives.
class Scope {
 public:
  Scope() : start_(allocations.load()), start_bytes_(bytes.load()) {}
  long count() const { return allocations.load() - start_; }
  long bytes_allocated() const { return bytes.load() - start_bytes_; }

 private:
  long start_;
  long start_bytes_;
};
}  // namespace counting_allocator

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  counting_allocator::allocations.fetch_add(1, std::memory_order_relaxed);
  counting_allocator::bytes.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop
