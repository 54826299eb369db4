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

}  // namespace
