// dirlist.hpp: the list of names behind "dirinfo". Scripts read it as 32-bit
// string addresses, so both buffers live below 2 GiB (mapped with MAP_32BIT).
// Its capacity starts at 1025 names and grows by 256.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv_file {

class DirList {
public:
    static constexpr int32_t kInitialCapacity = 1025;
    static constexpr int32_t kGrowth = 256;
    static constexpr int32_t kCell = 260;     // bytes per name cell
    static constexpr int32_t kNameMax = 255;  // longer names are cut

    // Makes the empty list at its initial capacity; false when memory is short.
    bool create();
    // Frees both buffers.
    void destroy();
    // Count 0; every cell and list entry is zero again.
    void clear();
    // Appends a name, growing first when full; false when the growth failed.
    bool add(const char* name, size_t length);

    int32_t count() const { return count_; }
    int32_t capacity() const { return capacity_; }
    uint32_t* list() const { return list_; }
    const char* name(int32_t i) const { return cells_ + static_cast<size_t>(i) * kCell; }

private:
    bool grow();
    bool map(int32_t entries, uint32_t*& list, char*& cells);

    uint32_t* list_ = nullptr;   // count_ addresses of cells, then zeros
    char* cells_ = nullptr;      // capacity_ cells of kCell bytes
    int32_t count_ = 0;
    int32_t capacity_ = 0;       // 1025, 1281, 1537, ...
    int32_t mapped_ = 0;         // entries the two mappings have room for
};

}  // namespace krv_file
