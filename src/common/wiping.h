#pragma once
// Storage that is wiped before it is given back, for bytes that may hold a secret (an
// answer carrying a password, a token).
//
// `WipingAllocator` overwrites every block with zeros before its upstream allocator
// frees it. A container that grows by moving to a larger block (std::vector) hands the
// old block back through the allocator, so no copy of its bytes is left behind in freed
// memory, neither after a growth nor after its end. `WipingBuffer` is such a container
// for bytes.

#include <cstddef>
#include <memory>
#include <vector>

namespace gw {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void WipeBytes(void* data, std::size_t size) noexcept;

template <class T, class Upstream = std::allocator<T>>
class WipingAllocator {
public:
    using value_type = T;
    template <class U>
    struct rebind {
        using other = WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
    };

    WipingAllocator() = default;
    explicit WipingAllocator(Upstream upstream) : m_upstream(std::move(upstream)) {}
    template <class U, class V>
    WipingAllocator(const WipingAllocator<U, V>& other) : m_upstream(other.upstream()) {}

    T* allocate(std::size_t n) { return std::allocator_traits<Upstream>::allocate(m_upstream, n); }
    void deallocate(T* p, std::size_t n) noexcept {
        WipeBytes(p, n * sizeof(T));
        std::allocator_traits<Upstream>::deallocate(m_upstream, p, n);
    }

    const Upstream& upstream() const { return m_upstream; }

    template <class U, class V>
    bool operator==(const WipingAllocator<U, V>& other) const {
        return m_upstream == other.upstream();
    }

private:
    [[no_unique_address]] Upstream m_upstream{};
};

using WipingBuffer = std::vector<char, WipingAllocator<char>>;

}  // namespace gw
