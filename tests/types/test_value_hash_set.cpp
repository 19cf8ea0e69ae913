// test_value_hash_set.cpp: the value set of the DISTINCT aggregates: one copy per byte
// value, whatever the type, and items that own their copies.
#include <gtest/gtest.h>

#include <string.h>

#include "core/memctx.h"
#include "core/thd.h"
#include "types/value.h"
#include "types/value_hash_set.h"

TEST(HashTable, KeepsOneCopyOfEachByteValue) {
    LinkMem* ctx = create_link_mem(g_mem, false);
    Thd* thd = _curr_thd;
    MemCtx* saved = thd->cur_mem;
    thd->cur_mem = ctx;
    HashTable* t = create_hash_table(7);
    OMVar iv{};
    var_set_fixed(&iv, 4);
    iv.val.i4 = 0x44434241;  // bytes "ABCD"
    OMVar sv{};
    SetStrVar(&sv, "ABCD");
    EXPECT_EQ(add_hash_item(t, &iv), 1);
    EXPECT_EQ(add_hash_item(t, &sv), 0);  // equal bytes, another type: a duplicate
    OMVar lv{};
    SetStrVar(&lv, "a text longer than eight bytes");
    EXPECT_EQ(add_hash_item(t, &lv), 1);
    // The item owns a copy: changing the source does not change the set.
    memcpy(var_data_w(&lv), "A", 1);
    EXPECT_EQ(add_hash_item(t, &lv), 1);
    SetStrVar(&lv, "a text longer than eight bytes");
    EXPECT_EQ(add_hash_item(t, &lv), 0);
    for (int i = 0; i < 100; i++) {
        OMVar n{};
        var_set_fixed(&n, 8);
        n.val.i8 = i % 40;
        EXPECT_EQ(add_hash_item(t, &n), i < 40 ? 1 : 0) << i;
    }
    delete_hash_table(t);
    var_clear(&sv);
    var_clear(&lv);
    thd->cur_mem = saved;
    destroy_mem_ctx(ctx);
}
