// arena.hpp: the one memory region below 2 GiB that holds every datum a
// script can see, so that each address fits in a 31-bit script int.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace krv {

class Arena {
public:
    Arena();
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Zeroed, 16-byte aligned; null when the region is exhausted.
    void* alloc(size_t bytes);
    // Gives a block back to its size class; unknown addresses are ignored.
    void free(void* p);
    // Usable bytes of the live block starting exactly at p, 0 when none.
    size_t block_size(const void* p) const;

    bool contains(const void* p) const {
        auto a = reinterpret_cast<uintptr_t>(p);
        return a >= base_ && a < base_ + top_;
    }
    uintptr_t base() const { return base_; }
    uintptr_t end() const { return base_ + top_; }

private:
    static size_t class_of(size_t bytes, size_t* rounded);

    uintptr_t base_ = 0;
    size_t reserved_ = 0;
    size_t top_ = 0;                                   // bytes handed out by the bump pointer
    std::vector<std::vector<uintptr_t>> free_;         // per power-of-two class
    std::unordered_map<uintptr_t, size_t> live_;       // start -> rounded size
};

}  // namespace krv
