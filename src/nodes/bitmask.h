// bitmask.h: BitMask, the 128-bit set of relation, sub-link and column numbers that the
// planner keeps on relations, sub-links and paths. Numbers of 128 or more are never
// recorded: set_bit ignores them and has() answers false (callers treat such numbers as
// "not recorded", never as "absent"; sql/paths/DESIGN-paths.md "Access paths").
#pragma once
#include <stdint.h>

struct BitMask {
    uint64_t w[2];  // bit n < 64 in w[0], 64 <= n < 128 in w[1]

    void set_bit(int n) {
        if (n >= 0 && n < 128) w[n >> 6] |= uint64_t{1} << (n & 63);
    }
    bool has(int n) const { return n >= 0 && n < 128 && (w[n >> 6] >> (n & 63)) & 1; }
    bool overlaps(const BitMask& o) const { return (w[0] & o.w[0]) || (w[1] & o.w[1]); }
    bool empty() const { return !w[0] && !w[1]; }
    BitMask operator|(const BitMask& o) const { return BitMask{{w[0] | o.w[0], w[1] | o.w[1]}}; }
    bool operator==(const BitMask& o) const { return w[0] == o.w[0] && w[1] == o.w[1]; }
};
