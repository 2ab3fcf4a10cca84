#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace motif {

// An allocator that leaves the elements of a resized vector uninitialised, so that a large array
// is first written (and its pages first touched) in parallel by the loop that fills it.
template <typename T>
struct Uninitialised : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <typename U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using RawVector = std::vector<T, Uninitialised<T>>;

}  // namespace motif
