/*
 * Replaces global new and delete: a request above a nonzero allocLimit throws bad_alloc, others go
 * to malloc, and delete frees.
 */
#include "tests/unit/host/alloc_limit.h"

#include <cstdlib>
#include <new>

namespace vorlek::testing {
std::atomic<size_t> allocLimit{0};
}

void* operator new(std::size_t n) {
    const size_t limit = vorlek::testing::allocLimit.load();
    if (limit != 0 && n > limit) throw std::bad_alloc();
    // A zero-byte request asks malloc for one byte, since malloc(0) may return null and would then
    // wrongly throw.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
