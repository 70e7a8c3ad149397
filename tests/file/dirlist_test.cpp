// dirlist_test.cpp: the directory-name list keeps every name and a valid
// 32-bit address for it through growth by 256, including growth past its
// first mapping, and clearing leaves it all zero.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dirlist.hpp"

using krv_file::DirList;

TEST(DirList, GrowsBy256AndKeepsEveryName) {
    DirList list;
    ASSERT_TRUE(list.create());
    EXPECT_EQ(list.capacity(), 1025);
    EXPECT_EQ(list.list()[0], 0u);
    const int kNames = 9000;  // well past the first mapping, so the list moves
    for (int k = 0; k < kNames; ++k) {
        std::string name = "name" + std::to_string(k);
        ASSERT_TRUE(list.add(name.c_str(), name.size()));
        if (k == 1025) {
            EXPECT_EQ(list.capacity(), 1281);
        }
        if (k == 1281) {
            EXPECT_EQ(list.capacity(), 1537);
        }
    }
    EXPECT_EQ(list.count(), kNames);
    EXPECT_EQ((list.capacity() - 1025) % 256, 0);
    EXPECT_GE(list.capacity(), kNames);
    EXPECT_LT(list.capacity(), kNames + 256);
    for (int k = 0; k < kNames; ++k) {
        uint32_t address = list.list()[k];
        ASSERT_LT(address, 0x80000000u);  // a script int holds it
        ASSERT_STREQ(reinterpret_cast<const char*>(uintptr_t(address)), ("name" + std::to_string(k)).c_str());
    }
    EXPECT_EQ(list.list()[kNames], 0u);

    std::string long_name(300, 'x');
    ASSERT_TRUE(list.add(long_name.c_str(), long_name.size()));
    EXPECT_EQ(std::string(list.name(kNames)), std::string(255, 'x'));  // cut to 255

    list.clear();
    EXPECT_EQ(list.count(), 0);
    for (int k = 0; k <= kNames; ++k) {
        ASSERT_EQ(list.list()[k], 0u);
        ASSERT_EQ(list.name(k)[0], 0);
    }
    ASSERT_TRUE(list.add("again", 5));
    EXPECT_STREQ(reinterpret_cast<const char*>(uintptr_t(list.list()[0])), "again");
    EXPECT_EQ(list.name(0)[5], 0);  // the cell's tail stayed zero
    list.destroy();
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(list.add("x", 1));
}
