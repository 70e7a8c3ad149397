// dirlist.cpp: the directory-name list. Its capacity grows by 256 names, but
// the mappings beneath it are reserved ahead (twice the need when they must
// move), so growing seldom copies and a 100,000-name listing stays linear.
// Fresh mappings are zero, and clear() zeroes only what was used.
#include "dirlist.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace krv_file {
namespace {

size_t list_bytes(int32_t entries) { return static_cast<size_t>(entries) * sizeof(uint32_t); }
size_t cell_bytes(int32_t entries) { return static_cast<size_t>(entries) * DirList::kCell; }

// A mapping of `bytes` below 2 GiB, where script-visible addresses must
// lie, or null.
void* map_low(size_t bytes) {
    constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if UINTPTR_MAX > 0xffffffffu
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, kFlags | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#else
    // A 32-bit process has no MAP_32BIT and gets mappings top-down from under
    // the stack, above 2 GiB: ask for low addresses in 16 MiB steps past the
    // first 256 MiB (the program, its heap, the host's arena), never over an
    // existing mapping.
    constexpr uintptr_t kLimit = uintptr_t(1) << 31;
    for (uintptr_t at = 0x10000000u; bytes <= kLimit && at <= kLimit - bytes; at += 0x1000000u) {
        void* p = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE, kFlags | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED) continue;
        if (reinterpret_cast<uintptr_t>(p) == at) return p;
        munmap(p, bytes);  // a kernel that took the address as a hint only
    }
    return nullptr;
#endif
}

uint32_t address_of(const char* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

bool DirList::map(int32_t entries, uint32_t*& list, char*& cells) {
    list = static_cast<uint32_t*>(map_low(list_bytes(entries)));
    cells = static_cast<char*>(map_low(cell_bytes(entries)));
    if (list && cells) return true;
    if (list) munmap(list, list_bytes(entries));
    if (cells) munmap(cells, cell_bytes(entries));
    return false;
}

bool DirList::create() {
    destroy();
    int32_t room = 4 * kInitialCapacity;
    if (!map(room, list_, cells_)) return false;
    mapped_ = room;
    capacity_ = kInitialCapacity;
    count_ = 0;
    return true;
}

void DirList::destroy() {
    if (list_) munmap(list_, list_bytes(mapped_));
    if (cells_) munmap(cells_, cell_bytes(mapped_));
    list_ = nullptr;
    cells_ = nullptr;
    count_ = capacity_ = mapped_ = 0;
}

void DirList::clear() {
    if (!list_) return;
    std::memset(list_, 0, list_bytes(count_));
    std::memset(cells_, 0, cell_bytes(count_));
    count_ = 0;
}

bool DirList::grow() {
    int32_t wanted = capacity_ + kGrowth;
    if (wanted > mapped_) {
        int32_t room = std::max(wanted, 2 * mapped_);
        uint32_t* list;
        char* cells;
        if (!map(room, list, cells)) return false;  // the old list stays as it was
        std::memcpy(cells, cells_, cell_bytes(count_));
        for (int32_t i = 0; i < count_; ++i) list[i] = address_of(cells + cell_bytes(i));
        munmap(list_, list_bytes(mapped_));
        munmap(cells_, cell_bytes(mapped_));
        list_ = list;
        cells_ = cells;
        mapped_ = room;
    }
    capacity_ = wanted;
    return true;
}

bool DirList::add(const char* name, size_t length) {
    if (!list_) return false;
    if (count_ == capacity_ && !grow()) return false;
    char* cell = cells_ + cell_bytes(count_);
    std::memcpy(cell, name, std::min<size_t>(length, kNameMax));  // the rest of the cell is zero
    list_[count_] = address_of(cell);
    ++count_;
    return true;
}

}  // namespace krv_file
