// test_ej_wire_state.cpp: window groups and grouping cores on creation requests: round
// trips over chained fragments (sort items rebuilt with their comparators, defaults
// inline or out of line, empty sort lists and cores), the exact bytes of the small
// forms, what the writer refuses to send, and damaged input refused without reading
// past the message.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "cluster/ejectors/ej_wire_state.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/group/hash_group.h"
#include "exec/window/window.h"
#include "core/containers/list.h"
#include "sql/plan/plan.h"
#include "storage/sort/sort.h"
#include "types/registry.h"
#include "types/registry_setup.h"

// expression builders of test_eval_wire_msg.cpp and ej_create_exprs.cpp
Eval* wire_test_col(int col_no);
// Turns a test expression back into its column number, so expressions can be compared across the
// wire by value and not by pointer. It is also called with nullptr here: three of FullGroup's four
// functions have no start bound.
int ej_test_col_of(const Eval* e);

namespace {

// Has a comparator's signature but belongs to no registered type and is not in window_range_cmps,
// so the writer has no number to send for it, either as cmp or as range_cmp.
int foreign_cmp(const void*, int, const void*, int) { return 0; }

// Fixture for tests that write a form into a chain of small fragments, join the chain and read the
// result back. The MsgBuff returned by written() or of_bytes() belongs to the test, which must
// free it.
struct EjWireState : ::testing::Test {
    int saved_data_size = 0;
    void SetUp() override {
        // The registry must be filled before a test takes comparators from SysTypeI4 or
        // SysTypeNum, and the pools before the first buffer is allocated.
        ensure_type_registry();
        init_msg_pools();
        saved_data_size = msg_data_size;
        msg_data_size = 64;  // small fragments: every form crosses several
    }
    // msg_data_size is a global, so the small limit would carry over into later tests if it were
    // not put back.
    void TearDown() override { msg_data_size = saved_data_size; }
    // Writes with w into a fresh message; the joined message, ready to read.
    static MsgBuff* written(const std::function<void(MsgBuff*&)>& w, int* frags = nullptr) {
        MsgBuff* head = alloc_udp_lbuff(0);
        msg_set_type(head, 42);
        // The writer takes cur by reference and moves it on as it starts new fragments. head keeps
        // the start of the chain for counting, joining and freeing, while msg_close has to get the
        // last fragment.
        MsgBuff* cur = head;
        w(cur);
        msg_close(cur);
        if (frags) {
            *frags = 0;
            // Counts before the merge, because the joined message no longer shows how many
            // fragments were used.
            for (MsgBuff* b = head; b; b = b->next_frag) (*frags)++;
        }
        MsgBuff* m = merge_udp_buffs(head);
        free_udp_buff(head);
        return m;
    }
    // The payload of a joined message.
    static std::vector<uint8_t> payload(MsgBuff* m) {
        return std::vector<uint8_t>(msg_bytes(m) + MSG_HDR_SIZE, msg_bytes(m) + msg_len(m));
    }
    // A message holding exactly these payload bytes.
    static MsgBuff* of_bytes(const std::vector<uint8_t>& p) {
        MsgBuff* m = alloc_udp_lbuff(0);
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes. The cut at length 0 gets here with one.
        if (!p.empty()) memcpy(msg_bytes(m) + MSG_HDR_SIZE, p.data(), p.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + p.size()));
        // The cursor counts from the end of the header, so 0 is the first payload byte.
        msg_set_cursor(m, 0);
        return m;
    }
    // Runs f and returns the error number it raised, or 0 if it raised none, so a missing refusal
    // shows up as a mismatch with the expected code. Exceptions other than OMEx pass through.
    static int raised(const std::function<void()>& f) {
        try {
            f();
            return 0;
        } catch (OMEx&) {
            // The number has to be read before the slot is cleared; clearing keeps one expected
            // error from showing in the next case of a loop.
            int n = _curr_thd->err_no;
            clear_error_slot();
            return n;
        }
    }
};

// Builds an unlinked sort item: next stays null from the value initialization, and the caller
// chains the items itself.
CmpItem item(int col, int dir, SortCmpFn cmp, bool nulls_first, SortCmpFn range) {
    CmpItem it{};
    it.col = col;
    it.dir = dir;
    it.cmp = cmp;
    it.nulls_first = nulls_first;
    it.range_cmp = range;
    return it;
}

WindFun fun(int kind, int arg_col) {
    WindFun f{};
    f.kind = kind;
    f.arg_col = arg_col;
    // Column 2 is the order column of FullGroup. The small-form test, which has a single
    // expression, sets this to 1 instead.
    f.first_order_col = 2;
    return f;
}

// Partitioned by column 1, ordered by column 2 with a range comparator; LAG with a long
// default, an aggregate with DISTINCT and a frame, NTILE, FIRST_VALUE with a short default.
struct FullGroup {
    Eval* exprs[3];
    CmpItem items[2];
    WindFun funs[4];
    WindGrp g{};
    // g points into this object's own arrays, so a copied FullGroup would still refer to the
    // original's items and functions. The tests pass it by reference only.
    FullGroup() {
        for (int i = 0; i < 3; i++) exprs[i] = wire_test_col(i + 1);
        // No range comparator is given here. It travels as range function 0, and the reader then
        // sets range_cmp to the type's own cmp, not to null.
        items[0] = item(1, 1, SysTypeI4->cmp, false, nullptr);
        items[1] = item(2, -1, SysTypeNum->cmp, true, window_range_cmps[5]);
        // The items are chained as well as adjacent, and the chain decides how many there are:
        // raising n_sort to 3 over these two links must be refused.
        items[0].next = &items[1];
        funs[0] = fun(WIN_LAG, 3);
        funs[0].row_dist = 2;
        // 14 bytes exceed the 8 that fit inline, so the reader has to give this default a buffer
        // of its own. The default of funs[3] is exactly 8 bytes and tests the other side of that
        // limit.
        var_set_bytes(&funs[0].def_value, "a long default", 14);
        funs[1] = fun(WIN_AGGR, 3);
        funs[1].aggr_no = 7;
        funs[1].distinct = 1;
        // A negative offset shows that the sign survives the four-byte field.
        funs[1].start_off = -5;
        funs[1].end_off = WFRAME_UNBOUNDED;
        funs[1].peer_ext = 1;
        funs[1].frame_flags = WFRAME_RANGE | WFRAME_BETWEEN | WFRAME_START_PREC;
        funs[1].start_expr = wire_test_col(2);
        funs[2] = fun(WIN_NTILE, 0);
        funs[2].n_buckets = 4;
        funs[3] = fun(WIN_FIRST_VALUE, 3);
        var_set_bytes(&funs[3].def_value, "12345678", 8);
        g.exprs = exprs;
        g.items = items;
        g.funs = funs;
        g.n_expr = 3;
        g.n_fun = 4;
        // The partition columns are the leading sort items: with n_part 1 and n_sort 2, column 1
        // partitions and column 2 orders. The reader therefore refuses an n_part above n_sort.
        g.n_part = 1;
        g.n_sort = 2;
    }
};

TEST_F(EjWireState, AWindowGroupComesBackWithItsComparatorsFunctionsAndDefaults) {
    FullGroup src;
    int frags = 0;
    MsgBuff* m = written(
        [&](MsgBuff*& cur) {
            // Numbers on both sides of the group show that it can start in mid-payload and that
            // the reader consumes its exact length; one byte too many or too few would spoil the
            // 99.
            msg_put_i4(cur, 1);
            msg_put_wingrp(nullptr, cur, &src.g);
            msg_put_i4(cur, 99);  // what follows the group
        },
        &frags);
    EXPECT_GT(frags, 3) << "the group spans several fragments";
    ASSERT_EQ(msg_get_i4(m), 1);
    WindGrp g;
    msg_get_wingrp(m, g);
    EXPECT_EQ(msg_get_i4(m), 99) << "the reader stops at the group's end";

    ASSERT_EQ(g.n_expr, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(ej_test_col_of(g.exprs[i]), i + 1);
    EXPECT_EQ(g.n_part, 1);
    ASSERT_EQ(g.n_sort, 2);
    const CmpItem& a = g.items[0];
    const CmpItem& b = g.items[1];
    // The links are not sent, so the reader must rebuild them over its new array and end the chain
    // at the last item.
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(a.col, 1);
    EXPECT_EQ(a.dir, 1);
    EXPECT_FALSE(a.nulls_first);
    // A function pointer means nothing to another process. The item carries a type number, and the
    // reader finds the comparator through its own registry.
    EXPECT_EQ(a.cmp, SysTypeI4->cmp);
    EXPECT_EQ(a.range_cmp, a.cmp) << "range function 0: the type's own comparator twice";
    EXPECT_EQ(b.col, 2);
    EXPECT_EQ(b.dir, -1);
    EXPECT_TRUE(b.nulls_first);
    EXPECT_EQ(b.cmp, SysTypeNum->cmp);
    EXPECT_EQ(b.range_cmp, window_range_cmps[5]);

    ASSERT_EQ(g.n_fun, 4);
    for (int i = 0; i < 4; i++) {
        const WindFun& w = g.funs[i];
        const WindFun& s = src.funs[i];
        std::string at = "function " + std::to_string(i);
        EXPECT_EQ(w.kind, s.kind) << at;
        EXPECT_EQ(w.arg_col, s.arg_col) << at;
        EXPECT_EQ(w.first_order_col, s.first_order_col) << at;
        EXPECT_EQ(w.aggr_no, s.aggr_no) << at;
        EXPECT_EQ(w.start_off, s.start_off) << at;
        EXPECT_EQ(w.end_off, s.end_off) << at;
        EXPECT_EQ(w.peer_ext, s.peer_ext) << at;
        EXPECT_EQ(w.row_dist, s.row_dist) << at;
        EXPECT_EQ(w.n_buckets, s.n_buckets) << at;
        EXPECT_EQ(w.distinct, s.distinct) << at;
        EXPECT_EQ(w.frame_flags, s.frame_flags) << at;
        EXPECT_EQ(ej_test_col_of(w.start_expr), ej_test_col_of(s.start_expr)) << at;
        EXPECT_EQ(w.end_expr, nullptr) << at;
        EXPECT_EQ(var_is_null(&w.def_value), var_is_null(&s.def_value)) << at;
        if (!var_is_null(&s.def_value)) {
            // Must be an ASSERT: the memcmp below reads this many bytes from both values.
            ASSERT_EQ(var_len(&w.def_value), var_len(&s.def_value)) << at;
            EXPECT_EQ(memcmp(var_data(&w.def_value), var_data(&s.def_value), var_len(&s.def_value)), 0) << at;
            // held inline up to 8 bytes, else in a buffer of its own
            EXPECT_EQ((w.def_value.len_word & VAR_INDIRECT) != 0, var_len(&s.def_value) > 8) << at;
        }
    }
    EXPECT_EQ(msg_cursor(m), int32_t(msg_len(m)) - MSG_HDR_SIZE);
    free_udp_buff(m);
}

TEST_F(EjWireState, SmallFormsHaveTheirExactBytes) {
    // a group without sort items and with one function whose default is NOT NULL but empty
    Eval* exprs[] = {nullptr};
    WindFun f = fun(WIN_LEAD, 0);
    f.first_order_col = 1;
    f.row_dist = 1;
    // Sets a value that is empty but not NULL. The wire has only a u16 length for a default, and 0
    // stands for NULL, so the difference is lost in transit.
    var_set_bytes(&f.def_value, "", 0);
    WindGrp g{};
    g.exprs = exprs;
    g.n_expr = 1;
    g.funs = &f;
    g.n_fun = 1;
    MsgBuff* m = written([&](MsgBuff*& cur) { msg_put_wingrp(nullptr, cur, &g); });
    // The 24-byte row holds six four-byte fields, among them argument column 0 at offset 0, first
    // order column 1 at 4, kind 5 at 8 and aggregate number 0 at 12. The whole payload is 64
    // bytes.
    std::vector<uint8_t> want = {1, 0, 0, 0, 0, 0,  // n = 1, an empty expression
                                 0, 0, 0, 0,        // no partition columns
                                 0, 0, 0, 0,        // s = 0: nothing for the items
                                 1, 0, 0, 0,        // f = 1
                                 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0,                 // frame byte
                                 1, 0, 0, 0, 0, 0, 0, 0,  // offset 1, no buckets
                                 0, 0,              // the empty default travels as NULL
                                 0, 0, 0, 0,        // two empty frame bounds
                                 0, 0, 0,           // option bytes
                                 0, 0, 0, 0};       // frame flags
    EXPECT_EQ(payload(m), want);
    WindGrp back;
    msg_get_wingrp(m, back);
    EXPECT_EQ(back.n_sort, 0);
    EXPECT_EQ(back.items, nullptr) << "no items: no array";
    EXPECT_EQ(back.exprs[0], nullptr);
    EXPECT_TRUE(var_is_null(&back.funs[0].def_value)) << "an empty default arrives as NULL";
    free_udp_buff(m);

    // cores: one of three columns and four sets, one of no columns (the grand total only)
    int32_t cols[] = {0, 2, 1};
    // A level size counts columns of its core, so it lies between 0 and n_keys; 0 is the grand
    // total.
    int32_t levels[] = {3, 2, 1, 0};
    int32_t total[] = {0};
    GroupingCore cores[] = {{3, 4, cols, levels}, {0, 1, nullptr, total}};
    m = written([&](MsgBuff*& cur) { msg_put_grping_cores(cur, 2, cores); });
    // Each array is preceded by its count as i4 and its byte length as u2: three columns give 3
    // and 12, four levels give 4 and 16. The first core takes 18 + 22 = 40 bytes, the second 6 +
    // 10 = 16.
    std::vector<uint8_t> cw = {3, 0, 0, 0, 12, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,  // columns
                               4, 0, 0, 0, 16, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0,  // no columns: i4 0, u2 0
                               1, 0, 0, 0, 4, 0, 0, 0, 0, 0};
    EXPECT_EQ(payload(m), cw);
    GroupingCore* got = msg_get_grping_cores(m, 2);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got[0].n_keys, 3);
    EXPECT_EQ(std::vector<int32_t>(got[0].key_cols, got[0].key_cols + 3), std::vector<int32_t>({0, 2, 1}));
    EXPECT_EQ(got[0].n_levels, 4);
    EXPECT_EQ(std::vector<int32_t>(got[0].level_sizes, got[0].level_sizes + 4), std::vector<int32_t>({3, 2, 1, 0}));
    EXPECT_EQ(got[1].n_keys, 0);
    EXPECT_EQ(got[1].key_cols, nullptr) << "no columns: no array";
    EXPECT_EQ(got[1].n_levels, 1);
    EXPECT_EQ(got[1].level_sizes[0], 0);
    EXPECT_EQ(msg_cursor(m), int32_t(msg_len(m)) - MSG_HDR_SIZE);
    // The cursor is already at the end, so a count of 0 must return null without trying to read
    // anything.
    EXPECT_EQ(msg_get_grping_cores(m, 0), nullptr);
    free_udp_buff(m);
}

TEST_F(EjWireState, WhatCannotTravelIsRefusedBeforeSending) {
    struct Case {
        const char* what;
        std::function<void(FullGroup&)> spoil;
    } cases[] = {
        {"a comparator of no type", [](FullGroup& s) { s.items[0].cmp = foreign_cmp; }},
        {"no comparator", [](FullGroup& s) { s.items[1].cmp = nullptr; }},
        {"a range comparator outside the window table", [](FullGroup& s) { s.items[1].range_cmp = foreign_cmp; }},
        {"fewer sort items than counted", [](FullGroup& s) { s.g.n_sort = 3; }},
        {"a default longer than 65,535 bytes",
         [](FullGroup& s) {
             // A default's length travels as u16, whose limit is 65,535. Cut down to 16 bits,
             // 70,000 would go out as 4,464 and the reader would take the remaining bytes for
             // later fields.
             std::string big(70000, 'x');
             var_set_bytes(&s.funs[0].def_value, big.data(), uint32_t(big.size()));
         }},
        {"a separator argument", [](FullGroup& s) { s.funs[1].const_args = mc_lappend(curr_mem(), nullptr, wire_test_col(1)); }},
    };
    for (const Case& c : cases) {
        // A fresh group for each case, so that one defect is present at a time and the error can
        // only come from it.
        FullGroup s;
        c.spoil(s);
        MsgBuff* head = alloc_udp_lbuff(0);
        MsgBuff* cur = head;
        EXPECT_EQ(raised([&] { msg_put_wingrp(nullptr, cur, &s.g); }), ERR_RPC_PARAM_BAD) << c.what;
        free_udp_buff(head);
    }
    int32_t many[1] = {0};
    // 20,000 columns need 80,000 bytes, more than the u16 length can hold. The array has just one
    // element, so the length must be refused before any column is read.
    GroupingCore wide{20000, 1, many, many};
    MsgBuff* head = alloc_udp_lbuff(0);
    MsgBuff* cur = head;
    EXPECT_EQ(raised([&] { msg_put_grping_cores(cur, 1, &wide); }), ERR_RPC_PARAM_BAD)
        << "more columns than a u16 length counts";
    free_udp_buff(head);
}

TEST_F(EjWireState, DamagedInputIsRefusedAndNeverReadPastTheMessage) {
    FullGroup src;
    MsgBuff* m = written([&](MsgBuff*& cur) { msg_put_wingrp(nullptr, cur, &src.g); });
    const std::vector<uint8_t> group = payload(m);
    free_udp_buff(m);
    int32_t cols[] = {0, 1};
    int32_t levels[] = {2, 0};
    GroupingCore core{2, 2, cols, levels};
    m = written([&](MsgBuff*& cur) { msg_put_grping_cores(cur, 1, &core); });
    const std::vector<uint8_t> cores = payload(m);
    free_udp_buff(m);

    // every cut of a sound encoding
    for (size_t n = 0; n < group.size(); n++) {
        // Every proper prefix is tried, from the empty payload to one byte short, so the end falls
        // once inside or between each pair of fields. None may pass as a shorter valid group.
        MsgBuff* cut = of_bytes(std::vector<uint8_t>(group.begin(), group.begin() + long(n)));
        WindGrp g;
        EXPECT_EQ(raised([&] { msg_get_wingrp(cut, g); }), ERR_RPC_PARAM_BAD) << "group cut at " << n;
        free_udp_buff(cut);
    }
    for (size_t n = 0; n < cores.size(); n++) {
        MsgBuff* cut = of_bytes(std::vector<uint8_t>(cores.begin(), cores.begin() + long(n)));
        EXPECT_EQ(raised([&] { msg_get_grping_cores(cut, 1); }), ERR_RPC_PARAM_BAD) << "cores cut at " << n;
        free_udp_buff(cut);
    }

    // single fields out of range (offsets in the group's bytes, after its 3 expressions)
    m = written([&](MsgBuff*& cur) { msg_put_eval(nullptr, cur, src.exprs[0]); });
    // Size of one encoded column expression. The offsets below multiply it by 3, which relies on
    // columns 1, 2 and 3 encoding to the same length.
    const size_t e = payload(m).size();
    free_udp_buff(m);
    // P is the partition count, S the sort count and F the function count. A sort item takes 17
    // bytes: column at 0, direction at 4, type number at 8, the nulls-first byte at 12 and range
    // function at 13.
    const size_t P = 4 + 3 * e, S = P + 4, ITEM0 = S + 4, ITEM1 = ITEM0 + 17, F = ITEM1 + 17, FUN0 = F + 4;
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
    } cases[] = {
        {"negative expression count", 0, -1},
        {"more partition columns than sort items", P, 3},
        {"negative partition columns", P, -1},
        {"a sort count past the message", S, 100000},
        {"sort column 0 (the ordinal)", ITEM0, 0},
        {"sort column past the expressions", ITEM0, 4},
        {"type number 48", ITEM0 + 8, 48},
        {"type number 1009", ITEM0 + 8, 1009},
        {"a negative type number", ITEM0 + 8, -3},
        {"a user-defined type no one knows", ITEM0 + 8, 5000},
        {"range function 9", ITEM1 + 13, 9},
        {"a negative range function", ITEM1 + 13, -1},
        {"a function count past the message", F, 1000},
        {"argument column past the expressions", FUN0, 4},
        {"function kind 0", FUN0 + 8, 0},
        {"function kind 10", FUN0 + 8, 10},
    };
    // The limits come from FullGroup: with 3 expressions column 4 is out of range, and with 2 sort
    // items 3 partition columns are too many. The oversized counts claim far more data than the
    // message has; 100,000 items would need 1,700,000 bytes.
    for (const Case& c : cases) {
        std::vector<uint8_t> b = group;
        // Overwrites one four-byte field in a copy of the sound bytes and leaves the length alone.
        // A negative value goes in as its two's complement, so the reader has to check the sign.
        put_u32le(&b[c.at], uint32_t(c.value));
        MsgBuff* bad = of_bytes(b);
        WindGrp g;
        EXPECT_EQ(raised([&] { msg_get_wingrp(bad, g); }), ERR_RPC_PARAM_BAD) << c.what;
        free_udp_buff(bad);
    }
    {
        // the aggregate (the second function) with number 0 and past the table
        size_t fun1 = FUN0 + 24 + 1 + 8 + 2 + 14 + 2 + 2 + 3 + 4;
        for (int32_t no : {0, AGGR_COUNT + 1}) {
            std::vector<uint8_t> b = group;
            // fun1 is FUN0 + 60, the size of the first function with its 14-byte default. Finding
            // the aggregate kind at offset 8 proves that sum, so the next line does hit the
            // aggregate number; otherwise a refusal could come from some other damaged field.
            ASSERT_EQ(get_u32le(&b[fun1 + 8]), uint32_t(WIN_AGGR));
            put_u32le(&b[fun1 + 12], uint32_t(no));
            MsgBuff* bad = of_bytes(b);
            WindGrp g;
            EXPECT_EQ(raised([&] { msg_get_wingrp(bad, g); }), ERR_RPC_PARAM_BAD) << "aggregate " << no;
            free_udp_buff(bad);
        }
    }
    struct CoreCase {
        const char* what;
        size_t at;
        int bytes;  // 2 or 4
        int32_t value;
    } core_cases[] = {
        {"a column length other than 4c", 4, 2, 4},
        {"a negative column count", 0, 4, -2},
        {"a negative column number", 6, 4, -1},
        {"a level length other than 4g", 18, 2, 12},
        {"a level longer than the core's columns", 20, 4, 3},
        {"a negative level", 24, 4, -1},
    };
    // The sound core has its column count at 0, column length 8 at 4, columns at 6 and 10, level
    // count at 14, level length 8 at 18, and levels 2 and 0 at 20 and 24. A level of 3 fails
    // because the core has 2 columns.
    for (const CoreCase& c : core_cases) {
        std::vector<uint8_t> b = cores;
        // The lengths are two bytes wide; a four-byte write at 4 would also overwrite half of the
        // first column number, and the case would no longer test the length alone.
        if (c.bytes == 2) put_u16le(&b[c.at], uint16_t(c.value));
        else put_u32le(&b[c.at], uint32_t(c.value));
        MsgBuff* bad = of_bytes(b);
        EXPECT_EQ(raised([&] { msg_get_grping_cores(bad, 1); }), ERR_RPC_PARAM_BAD) << c.what;
        free_udp_buff(bad);
    }
    MsgBuff* few = of_bytes(cores);
    // The core count is not in the message but comes from the caller, so the reader must check it
    // against the bytes present: here 28 bytes hold a single core.
    EXPECT_EQ(raised([&] { msg_get_grping_cores(few, 1000); }), ERR_RPC_PARAM_BAD) << "a core count past the message";
    free_udp_buff(few);
}

}  // namespace
