// test_name_gen.cpp: generated object names: the shared pseudo-random sequence and the
// caller's counter at the end of the name.
#include <gtest/gtest.h>

#include <regex>

#include "core/containers/name_gen.h"

namespace {

TEST(NameGen, RandomFollowsTheSequenceAndTheCounterIsTheCallers) {
    // Three values in a row must come from consecutive seeds of seed x 1103515245 + 12345:
    // some seed with the first value's bits gives the next two (the other bits are tried).
    uint32_t v[3];
    for (uint32_t& x : v) x = next_name_random();
    bool found = false;
    for (uint32_t hi = 0; hi < 2 && !found; ++hi)
        for (uint32_t lo = 0; lo < 65536 && !found; ++lo) {
            uint32_t s = hi << 31 | v[0] << 16 | lo;
            uint32_t s2 = s * 1103515245u + 12345u, s3 = s2 * 1103515245u + 12345u;
            found = (s2 >> 16 & 0x7FFF) == v[1] && (s3 >> 16 & 0x7FFF) == v[2];
        }
    EXPECT_TRUE(found) << v[0] << " " << v[1] << " " << v[2];

    uint32_t counter = 0;
    char buf[64];
    gen_obj_name("PK", &counter, buf, sizeof buf);
    EXPECT_EQ(counter, 1u);
    EXPECT_TRUE(std::regex_match(buf, std::regex("PK_S[0-9]+1"))) << buf;
    counter = 41;
    gen_obj_name("UK_IDX", &counter, buf, sizeof buf);
    EXPECT_EQ(counter, 42u);
    EXPECT_TRUE(std::regex_match(buf, std::regex("UK_IDX_S[0-9]+42"))) << buf;
}

TEST(NameGen, ProcessesStartedInOneSecondBeginTheirNamesApart) {
    // A restarted server (or another node) in the same second must not repeat the first
    // names of the last one: each process's first seed comes from its start and its id.
    const int64_t t = int64_t(1797394548) * 1000000 + 250000;
    EXPECT_NE(name_seed_of(t, 4242), name_seed_of(t, 4243));
    EXPECT_NE(name_seed_of(t, 4242), name_seed_of(t + 1, 4242));
    EXPECT_EQ(name_seed_of(t, 4242), name_seed_of(t, 4242));
    auto first_value = [](uint32_t seed) { return ((seed * 1103515245u + 12345u) >> 16) & 0x7FFFu; };
    int same = 0;
    for (int pid = 1000; pid < 1100; pid++) same += first_value(name_seed_of(t, pid)) == first_value(name_seed_of(t, pid + 1));
    EXPECT_LT(same, 3) << "neighbouring process ids give unrelated first values";
}

}  // namespace
