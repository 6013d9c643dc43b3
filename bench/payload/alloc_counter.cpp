// A counting allocator hook: interposes the C allocator (glibc's __libc_* underneath), so the
// output vectors, OpenSSL's and zlib's state and every other heap block are all counted.
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <malloc.h>

extern "C" {
// glibc's own entry points, called so that the replacements below reach the real allocator without
// calling themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// Charges a block at its usable size, which can exceed the size asked for. Sub reads the same
// figure, so the charge and its release cancel out.
void Add(void* p) {
  if (!p) return;
  const int64_t now = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this level is stored or another thread
  // has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void Sub(void* p) {
  if (p) g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

namespace alloc_counter {
int64_t Live() { return g_live.load(); }
void ResetPeak() { g_peak.store(g_live.load()); }
int64_t Peak() { return g_peak.load(); }
}  // namespace alloc_counter

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Add(p);
  return p;
}
void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  Add(p);
  return p;
}
void* realloc(void* old, size_t n) {
  // Measured before the call, because old may be gone afterwards.
  const int64_t before = old ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  // Null with a nonzero n means failure: old is still held, so its bytes stay counted.
  if (p || n == 0) g_live.fetch_sub(before, std::memory_order_relaxed);
  Add(p);
  return p;
}
void free(void* p) {
  // Must come before the block goes back, as its size can't be read afterwards.
  Sub(p);
  __libc_free(p);
}
void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  Add(p);
  return p;
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t n) { return memalign(4096, n); }
void* pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~size_t(4095)); }
}
