#pragma once
// The most memory a piece of code held at once through operator new.
//
// Include this in exactly one source file of a test program: it replaces the
// global operator new and delete for the whole program (every block carries
// its size in front of it, so a delete knows what it gives back).

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace qvl::test {

namespace allocation {
inline std::atomic<std::size_t> held{0};
inline std::atomic<std::size_t> peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace allocation

// Bytes held at the peak since construction, beyond what was held then.
// Meant for code that runs while nothing else in the program allocates.
class AllocationMeter {
public:
    AllocationMeter() : base_(allocation::held.load()) { allocation::peak.store(base_); }
    std::size_t peakBytes() const { return allocation::peak.load() - base_; }

private:
    std::size_t base_;
};

}  // namespace qvl::test

void* operator new(std::size_t size) {
    namespace a = qvl::test::allocation;
    auto* block = static_cast<unsigned char*>(std::malloc(size + a::kHeader));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = a::held.fetch_add(size) + size;
    std::size_t seen = a::peak.load();
    while (now > seen && !a::peak.compare_exchange_weak(seen, now)) {
    }
    return block + a::kHeader;
}

void operator delete(void* p) noexcept {
    namespace a = qvl::test::allocation;
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - a::kHeader;
    a::held.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
