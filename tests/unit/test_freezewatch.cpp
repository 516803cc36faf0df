// The spans in which every processor's ticker was late at once.
#include <gtest/gtest.h>

#include "platform/freezewatch.h"

using namespace quorvel;

namespace {

using Span = FreezeWatch::Span;
// A span from a to b milliseconds after an origin.
Span Ms(int a, int b) {
    // A value-initialised time point is the clock's epoch, so every span shares one origin and
    // only the offsets matter.
    const FreezeWatch::Clock::time_point o{};
    return {o + std::chrono::milliseconds(a), o + std::chrono::milliseconds(b)};
}

TEST(FreezeWatch, TheFreezesAreTheSpansEveryTickerWasLateIn) {
    // `late` holds one list of late spans per ticker; `common` is what CommonSpans must return, in
    // time order.
    struct Case {
        const char* what;
        std::vector<std::vector<Span>> late;
        std::vector<Span> common;
    };
    const Case cases[] = {
        {"no ticker", {}, {}},
        {"one ticker: its own spans", {{Ms(0, 5), Ms(10, 12)}}, {Ms(0, 5), Ms(10, 12)}},
        {"the overlap of two", {{Ms(0, 10)}, {Ms(4, 20)}}, {Ms(4, 10)}},
        {"one processor never late", {{Ms(0, 10)}, {}}, {}},
        {"late one after the other: no freeze", {{Ms(0, 5)}, {Ms(5, 9)}}, {}},
        {"one long span across two of another",
         {{Ms(0, 100)}, {Ms(10, 20), Ms(30, 40)}, {Ms(15, 35)}},
         {Ms(15, 20), Ms(30, 35)}},
        {"three spans, two freezes",
         {{Ms(0, 3), Ms(50, 60)}, {Ms(1, 4), Ms(55, 70)}},
         {Ms(1, 3), Ms(55, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Span> got = FreezeWatch::CommonSpans(c.late);
        // The size is asserted first so the loop below never indexes past the end of either list.
        ASSERT_EQ(got.size(), c.common.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].from, c.common[k].from) << k;
            EXPECT_EQ(got[k].to, c.common[k].to) << k;
        }
    }
}

} // namespace
