// Page runs set at once must equal the same pages set one by one, across word edges and past
// page 511, where page numbers wrap as local memory does.
#include <gtest/gtest.h>

#include "gs/batch_hazards.h"

namespace {

TEST(PageSet, RunsEqualTheirPagesSetOneByOne) {
    struct Case {
        uint32_t first, count;
    };
    const Case cases[] = {{0, 0}, {5, 1}, {0, 64}, {60, 8}, {63, 2}, {10, 130}, {500, 20}, {511, 1},
                          {1023, 3}, {64, 448}, {7, 512}, {300, 900}};
    for (const Case& c : cases) {
        PageSet run, single;
        run.set(200);  // runs add to what is there
        single.set(200);
        run.setRun(c.first, c.count);
        for (uint32_t i = 0; i < c.count && i < 512; ++i) single.set(c.first + i);
        for (int w = 0; w < 8; ++w) EXPECT_EQ(run.words[w], single.words[w]) << c.first << " + " << c.count << ", word " << w;
    }
}

// A page range holds every page of the rectangles added to it, wrapped ones included, so
// ranges that do not meet never hide a shared page.
TEST(PageRange, HoldsEveryPageOfItsRectanglesAndMissesNoSharedPage) {
    auto rect = [](uint32_t base, uint32_t perRow, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
        PageRect r;
        r.base = base, r.perRow = perRow, r.r0 = r0, r.r1 = r1, r.c0 = c0, r.c1 = c1;
        return r;
    };
    const PageRect rects[] = {rect(0, 10, 0, 13, 0, 9),   rect(300, 4, 0, 7, 0, 3),   rect(300, 4, 2, 2, 1, 1),
                              rect(500, 10, 0, 3, 0, 9),  rect(1000, 8, 1, 2, 3, 6),  rect(0, 10, 1, 0, 0, 9),
                              rect(150, 10, 0, 13, 0, 9), rect(505, 1, 0, 20, 0, 0), rect(40, 16, 0, 0, 0, 40)};
    for (const PageRect& a : rects) {
        PageRange range;
        range.add(a);
        PageSet pages;
        addPageRect(pages, a);
        for (uint32_t p = 0; p < 512; ++p) {
            if (pages.test(p)) {
                EXPECT_TRUE(p >= range.first && p <= range.last) << a.base << " page " << p;
            }
        }
        for (const PageRect& b : rects) {
            PageSet other;
            addPageRect(other, b);
            if (pageSetsIntersect(pages, other)) {
                EXPECT_TRUE(range.meets(b)) << a.base << " and " << b.base;
            }
            // A range grown by a second rectangle still holds the first one's pages.
            PageRange both = range;
            both.add(b);
            if (!a.empty()) {
                EXPECT_TRUE(both.meets(a)) << a.base << " then " << b.base;
            }
        }
    }
}

}  // namespace
