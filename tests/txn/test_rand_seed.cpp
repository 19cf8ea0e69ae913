// test_rand_seed.cpp: the start-up seed of the server's random generator.
#include <gtest/gtest.h>

#include <stdint.h>

#include "txn/rand_seed.h"

namespace {

// The clock times the node id gives the low bytes; the node part's bytes are ORed into
// them in the order the seed's layout gives, then the seed is scrambled.
TEST(RandSeed, ClockNodeAndNodePartMakeTheSeed) {
    const uint8_t head[8] = {0x11, 0x22, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
    // c = low 32 bits of 1765000000123456 x 3 = 0x421B96C0; bytes D1 B6 1F 4A
    EXPECT_EQ(rand_mgr_seed(1765000000123456, 3, head), 2627348900u);
    const uint8_t zero[8] = {};
    EXPECT_EQ(rand_mgr_seed(0, 1, zero), uint32_t(0u - 1492899873u));
    // two nodes starting in the same microsecond, and two starts of one node, draw apart
    EXPECT_NE(rand_mgr_seed(1765000000123456, 1, zero), rand_mgr_seed(1765000000123456, 2, zero));
    EXPECT_NE(rand_mgr_seed(1765000000123456, 1, zero), rand_mgr_seed(1765000000123457, 1, zero));
}

}  // namespace
