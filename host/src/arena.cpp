// arena.cpp: a bump allocator over one mapping below 2 GiB (MAP_32BIT on a
// 64-bit build, placed low on a 32-bit one), with a free list per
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
constexpr uintptr_t kLimit = 0x80000000u;  // every arena address fits in 31 bits

// NORESERVE keeps the large reservation cheap.
constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

// A mapping of `bytes` that the kernel places below 2 GiB, or MAP_FAILED.
void* map_low(size_t bytes) {
#if UINTPTR_MAX > 0xffffffffu
    return mmap(nullptr, bytes, PROT_READ | PROT_WRITE, kFlags | MAP_32BIT, -1, 0);
#else
    // A 32-bit process has no MAP_32BIT and gets mappings top-down from under
    // the stack, above 2 GiB: ask for low addresses in 16 MiB steps (past the
    // first 256 MiB, where the program, its heap and a sanitizer's shadow
    // may sit), never over an existing mapping.
    for (uintptr_t at = 0x10000000u; at <= kLimit - bytes; at += 0x1000000u) {
        void* p = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE, kFlags | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != MAP_FAILED) return p;
    }
    return MAP_FAILED;
#endif
}
}  // namespace

Arena::Arena() : free_(kClasses) {
    // Smaller sizes are tried when the low region is crowded. On a 64-bit
    // build MAP_32BIT places mappings only in the 1 GiB from 1 GiB to 2 GiB:
    // the arena takes at most half of it, or (in the rare process whose
    // window starts unshifted) a whole 1 GiB arena would leave no room for
    // the file module's directory lists, which must lie there too.
#if UINTPTR_MAX > 0xffffffffu
    for (size_t mib : {512u, 256u, 64u}) {
#else
    for (size_t mib : {1024u, 512u, 256u, 64u}) {
#endif
        size_t bytes = size_t(mib) << 20;
        void* p = map_low(bytes);
        if (p == MAP_FAILED) continue;
        auto a = reinterpret_cast<uintptr_t>(p);
        if (a > kLimit - bytes) {  // a kernel that took the address as a hint only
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
