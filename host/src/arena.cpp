// arena.cpp: a bump allocator over one MAP_32BIT mapping, with a free list per
// power-of-two size class. Blocks are zeroed when handed out.
#include "arena.hpp"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace krv {

namespace {
constexpr size_t kMinClass = 4;  // 16 bytes
constexpr size_t kClasses = 40;
}  // namespace

Arena::Arena() : free_(kClasses) {
    // MAP_32BIT places the mapping in the first 2 GiB; NORESERVE keeps the
    // large reservation cheap. Smaller sizes are tried when the low region is
    // crowded.
    for (size_t mib : {1024u, 512u, 256u, 64u}) {
        size_t bytes = size_t(mib) << 20;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) continue;
        auto a = reinterpret_cast<uintptr_t>(p);
        if (a + bytes > 0x80000000u) {  // must fit in 31 bits
            munmap(p, bytes);
            continue;
        }
        base_ = a;
        reserved_ = bytes;
        break;
    }
    if (!base_) {
        std::fprintf(stderr, "fatal error: cannot map the script arena below 2 GiB\n");
        std::abort();
    }
    top_ = 16;  // address base_ is never handed out, so no block starts at a "null-like" offset
}

Arena::~Arena() {
    if (base_) munmap(reinterpret_cast<void*>(base_), reserved_);
}

size_t Arena::class_of(size_t bytes, size_t* rounded) {
    size_t c = kMinClass;
    while ((size_t(1) << c) < bytes) ++c;
    *rounded = size_t(1) << c;
    return c;
}

void* Arena::alloc(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > reserved_) return nullptr;
    size_t rounded = 0;
    size_t c = class_of(bytes, &rounded);
    if (c >= kClasses) return nullptr;
    uintptr_t a = 0;
    if (!free_[c].empty()) {
        a = free_[c].back();
        free_[c].pop_back();
        std::memset(reinterpret_cast<void*>(a), 0, rounded);
    } else {
        if (rounded > reserved_ - top_) return nullptr;
        a = base_ + top_;  // fresh pages of the mapping are already zero
        top_ += rounded;
    }
    live_[a] = rounded;
    return reinterpret_cast<void*>(a);
}

void Arena::free(void* p) {
    auto it = live_.find(reinterpret_cast<uintptr_t>(p));
    if (it == live_.end()) return;
    size_t rounded = 0;
    size_t c = class_of(it->second, &rounded);
    free_[c].push_back(it->first);
    live_.erase(it);
}

size_t Arena::block_size(const void* p) const {
    auto it = live_.find(reinterpret_cast<uintptr_t>(p));
    return it == live_.end() ? 0 : it->second;
}

}  // namespace krv
