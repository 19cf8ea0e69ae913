// test_insert_ctls.cpp: insert controls filled from real store chains: a long chain gives
// its last stores, a short one grows to the hot-spot count.
#include <gtest/gtest.h>

#include <vector>

#include "cata_fixture.h"
#include "catalog/tables/insert_ctls.h"
#include "storage/gstore/gstore.h"

namespace {

struct InsertCtls : CataTest {};

std::vector<uint32_t> chain(uint32_t head) {
    std::vector<uint32_t> v;
    for (uint32_t n = head; n; n = get_next_gstore(n, nullptr)) v.push_back(n);
    return v;
}

// A control of three stores, zeroed.
InsertCtl* new_ctl(std::vector<uint8_t>& room) {
    room.assign(sizeof(InsertCtl) + 3 * sizeof(uint32_t), 0);
    InsertCtl* c = reinterpret_cast<InsertCtl*>(room.data());
    c->count = 3;
    return c;
}

TEST_F(InsertCtls, ChainsOfFiveAndOneAtHotSpotCountThree) {
    uint32_t five = create_gstore(uint64_t(1) << 32 | 0x100100, 1, 0, 0, 0);
    for (int i = 0; i < 4; i++) append_gstore(five, get_tail_gstore(five, nullptr), nullptr);
    uint32_t one = create_gstore(uint64_t(1) << 32 | 0x100101, 1, 0, 0, 0);
    std::vector<uint32_t> five_chain = chain(five);
    ASSERT_EQ(five_chain.size(), 5u);

    std::vector<uint8_t> r0, r1;
    InsertCtl* ctls[2] = {new_ctl(r0), new_ctl(r1)};
    ctls[1]->cursor = 7;  // a refill keeps the cursor
    uint32_t heads[2] = {five, one};
    Table t{};
    t.hotspot_num = 3;
    t.parti_num = 2;
    t.subparti_num = 1;
    t.gsto_nos = heads;
    t.insert_ctls = ctls;
    rebuild_insert_ctls(&t);
    EXPECT_EQ(std::vector<uint32_t>(ctls[0]->stores, ctls[0]->stores + 3),
              (std::vector<uint32_t>{five_chain[2], five_chain[3], five_chain[4]}));
    EXPECT_EQ(chain(five).size(), 5u);  // long enough: nothing appended
    std::vector<uint32_t> grown = chain(one);
    ASSERT_EQ(grown.size(), 3u);  // two stores appended
    EXPECT_EQ(std::vector<uint32_t>(ctls[1]->stores, ctls[1]->stores + 3), grown);
    EXPECT_EQ(ctls[1]->cursor, 7);
    EXPECT_EQ(ctls[1]->count, 3);

    // A hot-spot count below 2 leaves the controls alone.
    ctls[0]->stores[0] = 0;
    t.hotspot_num = 1;
    rebuild_insert_ctls(&t);
    EXPECT_EQ(ctls[0]->stores[0], 0u);
}

}  // namespace
