// test_cat_handlers.cpp: the catalog handlers of many-node codes 49, 50 and 52 on a
// temporary instance with a partitioned table: the table opened into the cache with its
// index, reloaded and marked stale while another node's ALTER TABLE changes columns, an
// index marked valid or not, a partition another node added applied to the cached copy.
// Requests reach the handlers through the many-node request frame, as from node 1 itself.
#include <gtest/gtest.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/catalog_init.h"
#include "catalog/tables/table_open.h"
#include "core/mutex_guard.h"
#include "cluster/calls/many_node.h"
#include "cluster/calls/remote_call.h"
#include "cluster/services/cat_calls.h"
#include "cluster/services/job_calls.h"
#include "cluster/services/many_node_notices.h"
#include "cluster/services/space_calls.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/charset.h"
#include "catalog/table_fixture.h"
#include "many_node_fixture.h"

namespace {

constexpr int PT = 0x100d00, IX = 0x100d01;

struct CatHandlers : TableLoadTest {
    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        reg_catalog_undo_appliers();
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = 1;
        insert_schema(DB, 1, 1, "SYSDBA");
        install_many_node_calls();
        install_space_calls();
        install_cat_calls();
        install_job_calls();
        install_notice_calls();
    }
    void TearDown() override {
        for (int c = 0; c <= RMC_CODE_MAX; c++) rmc_set_handler(c, nullptr);
        dir_call_ops = &dir_call_ops_default;
        space_call_ops = &space_call_ops_default;
        job_queue_call_ops = &job_queue_call_ops_default;
        let_notice_ops = &let_notice_ops_default;
        TableLoadTest::TearDown();
    }
    // Serves one request of code on this thread (its answer goes nowhere); the error the
    // handler raised is what it would answer.
    static void serve(int code, const std::vector<uint8_t>& payload) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 45;
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        memcpy(p + MSG_HDR_SIZE, payload.data(), payload.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + payload.size()));
        msg_set_src(m, uint16_t(my_node_id));
        msg_set_dst(m, uint16_t(my_node_id));
        rmc_req_handler(m);
    }
    static Table* cached() {
        OMDBObj* o = cache_get_obj(DB, PT);
        return o ? reinterpret_cast<Table*>(o) : nullptr;
    }
};

TEST_F(CatHandlers, OpenMarkAndExtendTheCachedTable) {
    add_table(PT, "PT", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}}, {{"PARTI_KEY", "\"ID\""}});
    add_col(PT, {0, "ID", "INTEGER"});
    add_col(PT, {1, "NAME", "VARCHAR"});
    add_obj(DB, PT, "PT");
    add_parti(PT, 0, "P0", "10", {index_store(PT)});
    add_parti(PT, 1, "P1", "20", {index_store(PT)});
    uint32_t p2 = index_store(PT), ix = index_store(IX);
    add_index(PT, IX, "LOC_IX", "\"ID\"", false, 0, 1, true);
    const int cs = int(om_charset_utf8_general_ci->position);

    // 49 without the column-change flag: the table and its index come into the cache
    ASSERT_EQ(cached(), nullptr);
    serve(49, Bytes().i4(cs).i4(DB).i4(PT).i4(IX).u8(0).b);
    Table* t = cached();
    ASSERT_NE(t, nullptr);
    ASSERT_NE(get_index(t, IX), nullptr);
    EXPECT_EQ(t->stale, 0);
    EXPECT_EQ(_curr_thd->db_id, DB);  // the thread's own database back
    // again: the cached copy stays
    serve(49, Bytes().i4(cs).i4(DB).i4(PT).i4(IX).u8(0).b);
    EXPECT_EQ(cached(), t);

    // 50: the cached index marked not valid, then valid
    serve(50, Bytes().i4(cs).i4(DB).i4(PT).i4(IX).u1(0).b);
    EXPECT_EQ(get_index(t, IX)->valid, 0);
    serve(50, Bytes().i4(cs).i4(DB).i4(PT).i4(IX).u1(1).b);
    EXPECT_EQ(get_index(t, IX)->valid, 1);

    // 52: another node's partition lands in the cached copy when the old count matches
    serve(52, Bytes().i4(DB).i4(PT).i4(2).i4(2).text16("P2").text16("30").i4(1).i4(IX).i4(2).i4(int32_t(p2))
                  .i4(int32_t(ix)).b);
    ASSERT_EQ(t->parti_num, 3);
    EXPECT_STREQ(t->parti_names[2], "P2");
    // a second one with the same old count is refused there (traced), nothing changes
    serve(52, Bytes().i4(DB).i4(PT).i4(3).i4(2).text16("P3").text16("40").i4(0).i4(1).i4(int32_t(p2)).b);
    EXPECT_EQ(t->parti_num, 3);

    // 49 with the flag: the copy is loaded afresh and stale for this node's users
    serve(49, Bytes().i4(cs).i4(DB).i4(PT).i4(IX).u8(1).b);
    Table* fresh = cached();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->stale, 1);
    EXPECT_EQ(fresh->parti_num, 2);  // read from the catalog again
    EXPECT_EQ(raised([] { open_table(DB, PT, LOCK_NONE); }), ERR_TAB_CACHE_ERROR);
}

TEST_F(CatHandlers, ASplitForATableBeingOpenedWaitsOnItsPendingList) {
    constexpr int OPENING = 0x100f00;
    auto* t = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
    t->hdr.db_id = DB;
    t->hdr.obj_id = OPENING;
    t->hdr.name = const_cast<char*>("OPENING");
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->hdr.mem = cata_mem;
    {
        MutexGuard g(cata_op_mutex(OPENING));
        cache_add_opening_tab(DB, 1, "OPENING", t);
    }
    uint8_t hdr[8] = {};
    put_u32le(hdr, 77);
    put_u16le(hdr + 4, 8);
    GStore lower{}, upper{};
    lower.GSTO_NO = 76;
    upper.GSTO_NO = 77;
    const std::vector<uint8_t> split = Bytes().i4(DB).i4(OPENING).i4(3).i4(0).i4(76).u2(8).raw(hdr, 8).u2(72)
                                           .raw(&lower, 72).u2(72).raw(&upper, 72).b;
    serve(36, split);
    EXPECT_EQ(t->cached_idxlet_num, 1u);
    // a table neither cached nor being opened: nothing kept
    {
        MutexGuard g(cata_op_mutex(OPENING));
        cache_remove_opening_tab(DB, OPENING);
    }
    serve(36, split);
    EXPECT_EQ(t->cached_idxlet_num, 1u);
}

}  // namespace
