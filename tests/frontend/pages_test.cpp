// Tests of the large arrays' allocator (pages.h): a block given back is the
// next one of its size, its contents as they were left (so the passes that
// size an array must write all they read, which the engine's tests check on
// reused blocks); blocks of another size do not mix with it.
#include "pages/pages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using halbrin::pages::giveBackLarge;
using halbrin::pages::takeLarge;

TEST(Pages, ABlockGivenBackIsTheNextOfItsSize) {
    const size_t bytes = size_t{5} << 20;
    auto* first = static_cast<unsigned char*>(takeLarge(bytes));
    std::memset(first, 0xab, bytes);
    giveBackLarge(first, bytes);
    auto* again = static_cast<unsigned char*>(takeLarge(bytes));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[bytes - 1], 0xab) << "a kept block is not cleared";
    // A larger size, with that block kept, gets a block of its own.
    giveBackLarge(again, bytes);
    auto* other = static_cast<unsigned char*>(takeLarge(size_t{9} << 20));
    EXPECT_NE(other, again);
    giveBackLarge(other, size_t{9} << 20);
}

}  // namespace
