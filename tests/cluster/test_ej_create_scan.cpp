// test_ej_create_scan.cpp: the creation calls of the B-tree scan and window ejectors,
// node 1 real and node 2 scripted (node 3 dead): the layouts of both call forms (the post
// filter between the common block and the transaction in the one-node request, after the
// common block in the many-node one; the window's bases, groups and producers), ejectors
// built here with what the request carried, one per element of this node, a dropped
// table or index answered as an error with nothing registered, dead nodes refused before
// anything is sent, and damaged requests refused.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>

#include "cluster/ejectors/ej_create_scan.h"
#include "cluster/ejectors/ej_wire_state.h"
#include "ej_create_fixture.h"
#include "exec/leaf/scan_ej.h"
#include "exec/scan/table_scans.h"
#include "exec/window/window.h"
#include "exec/window/window_ej.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/registry.h"
#include "types/registry_setup.h"

namespace {

// Ids that fake_open and the index list answer to. The tests step off them by small offsets, such
// as TAB + 1 or IDX + 1, to name a table or index that is not there.
constexpr int DB = 7, TAB = 70, IDX = 5;

// The one table this node opens: (DB, TAB) with index IDX.
Table* fake_table = nullptr;
// A balance, not a total: fake_open raises it and fake_close lowers it, so 1 means a table is
// still held and 0 means every successful open was matched by a close.
int open_count = 0;
// A refused open returns before the count goes up, so the caller owes no close for a null result.
Table* fake_open(int db, int tab) {
    if (db != DB || tab != TAB) return nullptr;
    open_count++;
    return fake_table;
}
// The argument can be ignored because there is only one table. Its memory belongs to the fixture
// and is released in TearDown, not by a close.
void fake_close(Table*) { open_count--; }
const TabOpenOps fake_tables = {fake_open, fake_close};

// A window group over column e + 1 of the row: one expression, sorted by it, NTILE(n).
struct Group {
    // g points at these arrays inside the same object. A copied or moved Group would keep pointing
    // at the arrays of its source, and a copy of g is valid only while its Group lives.
    Eval* exprs[1];
    CmpItem items[1];
    WindFun funs[1];
    WindGrp g{};
    // e counts from zero and n is the bucket count: Group(1, 3) reads column 2 of the row and has
    // 3 buckets.
    Group(int e, int n) {
        exprs[0] = wire_test_col(e + 1);
        items[0] = CmpItem{};
        // This is a position among the group's own expressions, counted from 1, so it stays 1
        // whatever row column e selects.
        items[0].col = 1;
        items[0].dir = 1;
        items[0].cmp = SysTypeI4->cmp;
        items[0].range_cmp = SysTypeI4->cmp;
        funs[0] = WindFun{};
        funs[0].kind = WIN_NTILE;
        funs[0].first_order_col = 1;
        funs[0].n_buckets = n;
        g.exprs = exprs;
        g.items = items;
        g.funs = funs;
        g.n_expr = 1;
        g.n_fun = 1;
        // With no partition columns, the single expression serves the sort alone.
        g.n_part = 0;
        g.n_sort = 1;
    }
};

// Adds to EjCreate one table with one index and an opener that serves just that table, so creation
// calls can resolve their ids without real storage.
struct EjCreScan : EjCreate {
    Index* index = nullptr;
    // The opener found in the global tab_open_ops, put back by TearDown so that fake_tables does
    // not stay installed after the test.
    const TabOpenOps* saved_tables = nullptr;
    void SetUp() override {
        EjCreate::SetUp();
        ensure_type_registry();
        install_ej_create_scan();
        // calloc leaves the fields not set below at zero or null. Only the ids and the index list
        // are filled in, so code under test that needs another field of Table or Index would need
        // it set here.
        fake_table = static_cast<Table*>(calloc(1, sizeof(Table)));
        index = static_cast<Index*>(calloc(1, sizeof(Index)));
        fake_table->hdr.obj_id = TAB;
        fake_table->hdr.db_id = DB;
        index->index_id = IDX;
        index->table = fake_table;
        // The list is allocated from g_mem, while table and index come from calloc; that is why
        // TearDown frees only those two by hand.
        fake_table->indexes = mc_lappend(g_mem, nullptr, index);
        saved_tables = tab_open_ops;
        tab_open_ops = &fake_tables;
        open_count = 0;
    }
    void TearDown() override {
        // The base runs first because a built ejector still holds its table open when a test ends.
        // Checked earlier, the count would be 1 after a test that built one scan ejector. The
        // table itself is freed last, after its users are gone.
        EjCreate::TearDown();
        EXPECT_EQ(open_count, 0) << "every table opened was closed";
        tab_open_ops = saved_tables;
        free(index);
        free(fake_table);
    }
    // Sends a one-node B-tree scan request to target with the given post filter.
    void bt_rfc(PE target, uint64_t q, const std::vector<int16_t>& pes, Eval* post, int db, int tab, int idx,
                int producers) {
        // The targets are columns 1 and 3, and the filter is a constant, not a column, so a reader
        // of the request can tell the filter from the post filter.
        Eval* targets[] = {wire_test_col(1), wire_test_col(3)};
        // pes is a flat list of (node, unit) pairs, so the element count is half its size: {1, 0,
        // 2, 3} means two elements, node 1 unit 0 and node 2 unit 3.
        dist_calls->rfc_cre_bt_scan_ej(nullptr, target, q, STEP, AIM_STEP, AIM_PIPE, 6, int(pes.size() / 2),
                                       pes.data(), PE{2, 1}, 0, nullptr, 2, targets, wire_test_const("f"), post, db,
                                       tab, idx, producers);
    }
};

// Reads the 28-byte transaction header and the B-tree scan's ids and producer count.
void expect_bt_tail(MsgBuff* m, uint64_t trans_id, int producers, const char* what) {
    // Each read moves the message cursor, so the caller must already have consumed everything up
    // to the transaction header, and the reads here must keep the wire order.
    TransHdr h = rrow_get_trans_hdr(m);
    EXPECT_EQ(h.trans_id, trans_id) << what;
    if (trans_id) {
        EXPECT_EQ(h.node, 1) << what;
    }
    EXPECT_EQ(msg_get_ui4(m), uint32_t(DB)) << what;
    EXPECT_EQ(msg_get_ui4(m), uint32_t(TAB)) << what;
    EXPECT_EQ(msg_get_ui4(m), uint32_t(IDX)) << what;
    EXPECT_EQ(msg_get_i4(m), producers) << what;
}

TEST_F(EjCreScan, TheOneNodeBtreeScanRequestPutsThePostFilterBeforeTheTransaction) {
    for (bool with_post : {true, false}) {
        const char* what = with_post ? "with a post filter" : "no post filter: an empty expression in its place";
        uint64_t q = ej_new_query_id();
        TransCtl* trans = new_trans(2);
        trans->trans_id = 6161;
        std::vector<uint16_t> listed;
        std::vector<int16_t> pes = {1, 0, 2, 3};
        // Starts at -1 so that the 0 expected later can only have been stored by the call's own
        // outcome.
        int err = -1;
        auto req = serve2(
            [&] {
                // bt_rfc is given no transaction. The id 6161 reaches the request from the
                // transaction bound here, which is unbound again before the lambda ends.
                bind_trans(trans);
                bt_rfc(PE{2, 3}, q, pes, with_post ? wire_test_col(4) : nullptr, DB, TAB, IDX, 5);
                listed = participants(trans);
                bind_trans(nullptr);
            },
            {}, &err, 0, 0, 42);
        ASSERT_FALSE(req.empty()) << what;
        EXPECT_EQ(err, 0) << what;
        EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RFC_CRE_BT_SCAN) << what;
        MsgBuff* m = readable(req);
        // From here the reads follow the layout field by field, so they cannot be reordered. The 3
        // is the unit of the target PE{2, 3}.
        expect_fixed(m, true, q, 3, 6, PE{2, 1}, pes, what);
        // The first list is empty because bt_rfc passes a count of 0 and null for it; the second
        // holds its two targets.
        EXPECT_EQ(read_exprs(m), std::vector<int>{}) << what;
        EXPECT_EQ(read_exprs(m), (std::vector<int>{1, 3})) << what;
        // ej_test_col_of gives the column number for a column, -1 for an expression that is not
        // one, as with the constant filter, and 0 for no expression at all, which the next check
        // relies on.
        EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), -1) << what << ": the filter";
        EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), with_post ? 4 : 0) << what << ": the post filter";
        expect_bt_tail(m, 6161, 5, what);
        // The cursor counts from the end of the message header, hence the subtraction. Equality
        // shows that the reads above used up the whole body.
        EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE) << what << ": nothing else";
        EXPECT_EQ(listed, std::vector<uint16_t>{2}) << what << ": the target joins the transaction";
        free_udp_buff(m);
        // The stubs are reached through trans, so they must go before trans itself is released.
        trans_release_proxy_stubs(trans);
        release_trans_ctl(trans);
    }
}

TEST_F(EjCreScan, TheManyNodeBtreeScanRequestStartsWithTheTransactionAndEndsWithItsOwnFields) {
    uint64_t q = ej_new_query_id();
    // Both elements are on node 2, so nothing is built on this node and the scripted node receives
    // the request.
    std::vector<int16_t> pes = {2, 0, 2, 1};
    int err = -1;
    auto req = serve2(
        [&] {
            Eval* targets[] = {wire_test_col(2)};
            rmc_cre_bt_scan_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 4, 2, pes.data(), PE{0, 0}, 0, nullptr, 1,
                               targets, nullptr, wire_test_col(6), DB, TAB, IDX, 2);
        },
        std::vector<uint8_t>(8, 0), &err);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RMC_CRE_BT_SCAN);
    MsgBuff* m = readable(req);
    // No transaction is bound here, yet the header still takes its place at the front with id 0.
    // It has to be read to bring the cursor to the common block.
    EXPECT_EQ(rrow_get_trans_hdr(m).trans_id, 0u);
    expect_fixed(m, false, q, 0, 4, PE{0, 0}, pes, "many-node");
    EXPECT_EQ(read_exprs(m), std::vector<int>{});
    EXPECT_EQ(read_exprs(m), std::vector<int>{2});
    EXPECT_EQ(msg_get_eval(m), nullptr);
    EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), 6) << "the post filter after the common block";
    EXPECT_EQ(msg_get_ui4(m), uint32_t(DB));
    EXPECT_EQ(msg_get_ui4(m), uint32_t(TAB));
    EXPECT_EQ(msg_get_ui4(m), uint32_t(IDX));
    EXPECT_EQ(msg_get_i4(m), 2);
    EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE);
    free_udp_buff(m);
}

TEST_F(EjCreScan, ABtreeScanEjectorIsBuiltWithTheRequestsTableIndexFiltersAndProducers) {
    uint64_t q = ej_new_query_id();
    TransCtl* trans = new_trans(1);
    trans->trans_id = 7373;
    std::vector<int16_t> pes = {1, 2, 2, 0};
    EXPECT_EQ(on_thread([&] {
                  bind_trans(trans);
                  bt_rfc(PE{1, 2}, q, pes, wire_test_col(2), DB, TAB, IDX, 3);
                  bind_trans(nullptr);
              }),
              0);
    // The cast yields null both when nothing is registered for unit 2 and when the ejector there
    // is of another type.
    auto* e = dynamic_cast<BtreeScanEj*>(take(q, STEP, 2));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->table, fake_table);
    EXPECT_EQ(e->index, index);
    // The database id fills the upper 32 bits and the table id the lower: 7 << 32 | 70 is
    // 30064771142.
    EXPECT_EQ(e->owner_key, uint64_t(DB) << 32 | TAB);
    ASSERT_EQ(e->in_num, 1);
    EXPECT_EQ(e->in_pipes[0].pending, 3) << "the row-position producers";
    // pes has two elements, but bt_rfc names PE{2, 1} as the consumer, so there is a single output
    // pipe, leading there.
    ASSERT_EQ(e->out_num, 1);
    EXPECT_EQ(e->out_pipes[0].node, 2);
    EXPECT_EQ(e->out_pipes[0].lpu, 1);
    EXPECT_EQ(e->target_num, 2);
    EXPECT_EQ(ej_test_col_of(e->targets[1]), 3);
    EXPECT_EQ(ej_test_col_of(e->filter), 2) << "the post filter runs over the projected row";
    // The expressions must belong to the ejector's own memory context, so that they last as long
    // as it does and not just as long as the request.
    EXPECT_EQ(mc_owner(e->targets), e->mem);
    EXPECT_EQ(e->trans_id, 7373u);
    EXPECT_EQ(e->home_node, 1);
    // The ejector keeps the table open while it exists; TearDown checks that the matching close
    // follows.
    EXPECT_EQ(open_count, 1);
    release_trans_ctl(trans);
}

TEST_F(EjCreScan, AManyNodeBtreeScanRequestBuildsOneEjectorPerUnitOfThisNodeEachWithItsOwnCopies) {
    uint64_t q = ej_new_query_id();
    // Units 0 and 1 of this node are listed around an element of node 2, so two ejectors belong
    // here and unit 2 must stay empty.
    std::vector<int16_t> pes = {1, 0, 2, 0, 1, 1};
    int err = -1;
    auto req = serve2(
        [&] {
            Eval* targets[] = {wire_test_col(1)};
            rmc_cre_bt_scan_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 3, pes.data(), PE{0, 0}, 0, nullptr, 1,
                               targets, nullptr, wire_test_col(1), DB, TAB, IDX, 4);
        },
        std::vector<uint8_t>(8, 0), &err);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(err, 0);
    BtreeScanEj* made_here[2] = {};
    for (uint8_t lpu : {0, 1}) {
        made_here[lpu] = dynamic_cast<BtreeScanEj*>(take(q, STEP, lpu));
        ASSERT_NE(made_here[lpu], nullptr) << int(lpu);
        // With PE{0, 0} in the consumer's place the output goes to every element of pes, so there
        // are three pipes, including the one for node 2.
        EXPECT_EQ(made_here[lpu]->out_num, 3);
        EXPECT_EQ(made_here[lpu]->in_pipes[0].pending, 4);
        EXPECT_EQ(mc_owner(made_here[lpu]->filter), made_here[lpu]->mem);
    }
    EXPECT_NE(made_here[0]->filter, made_here[1]->filter) << "each its own post filter";
    EXPECT_NE(made_here[0]->mem, made_here[1]->mem);
    EXPECT_EQ(get_data_ej(q, STEP, 2), nullptr);
}

TEST_F(EjCreScan, ADroppedTableOrIndexIsTheCallersErrorAndNothingIsRegistered) {
    struct Case {
        const char* what;
        bool many;
        int tab, idx;
        int number;
    } cases[] = {
        {"one-node, the table is gone", false, TAB + 1, IDX, ERR_TABLE_DROPPED},
        {"one-node, the index is gone", false, TAB, IDX + 1, ERR_INDEX_DROPPED},
        {"many-node, the index is gone", true, TAB, IDX + 1, ERR_INDEX_DROPPED},
    };
    // The two errors arise at different depths. For TAB + 1 the open itself fails and nothing is
    // held. For IDX + 1 the table opens first and the index search then fails, so the error path
    // has to close the table.
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        std::vector<int16_t> pes = {1, 0, 1, 1};
        int err = on_thread([&] {
            if (c.many)
                rmc_cre_bt_scan_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(), PE{0, 0}, 0, nullptr, 0,
                                   nullptr, nullptr, nullptr, DB, c.tab, c.idx, 1);
            else
                bt_rfc(PE{1, 0}, q, pes, nullptr, DB, c.tab, c.idx, 1);
        });
        EXPECT_EQ(err, c.number) << c.what;
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what;
        EXPECT_EQ(get_data_ej(q, STEP, 1), nullptr) << c.what;
        EXPECT_EQ(open_count, 0) << c.what << ": a table opened for the index is closed again";
    }
}

TEST_F(EjCreScan, AWindowRequestCarriesItsBasesGroupsAndProducersAfterTheCommonBlock) {
    struct Case {
        const char* what;
        int bases, groups;
    } cases[] = {
        {"2 bases and 3 groups", 2, 3},
        {"no bases: nothing follows their count", 0, 1},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        std::vector<int16_t> pes = {2, 0};
        int err = -1;
        auto req = serve2(
            [&] {
                std::vector<Eval*> bases;
                for (int i = 0; i < c.bases; i++) bases.push_back(wire_test_col(10 + i));
                std::vector<Group> gs;
                gs.reserve(size_t(c.groups));  // the groups point into themselves
                // Group i reads column i + 1 and has i + 2 buckets, so three groups give columns
                // 1, 2, 3 with 2, 3, 4 buckets, and a swapped or repeated group would show.
                for (int i = 0; i < c.groups; i++) gs.emplace_back(i, i + 2);
                std::vector<WindGrp> groups;
                // The call takes a contiguous WindGrp array. These copies are shallow and still
                // point into gs, which must therefore outlive the call.
                for (Group& g : gs) groups.push_back(g.g);
                dist_calls->rfc_cre_window_ej(nullptr, PE{2, 0}, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, pes.data(),
                                              PE{2, 0}, 0, nullptr, 0, nullptr, nullptr,
                                              bases.empty() ? nullptr : bases.data(), c.bases, c.groups,
                                              groups.data(), 9);
            },
            {}, &err, 0, 0, 42);
        ASSERT_FALSE(req.empty()) << c.what;
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RFC_CRE_WINDOW) << c.what;
        MsgBuff* m = readable(req);
        expect_fixed(m, true, q, 0, 6, PE{2, 0}, pes, c.what);
        EXPECT_EQ(read_exprs(m), std::vector<int>{}) << c.what;
        EXPECT_EQ(read_exprs(m), std::vector<int>{}) << c.what;
        EXPECT_EQ(msg_get_eval(m), nullptr) << c.what;
        std::vector<int> want_bases;
        for (int i = 0; i < c.bases; i++) want_bases.push_back(10 + i);
        EXPECT_EQ(read_exprs(m), want_bases) << c.what << ": no transaction before the bases";
        // Asserted, not just expected, because the loop below reads that many groups and a wrong
        // count would misread the rest of the message.
        ASSERT_EQ(msg_get_i4(m), c.groups) << c.what;
        for (int i = 0; i < c.groups; i++) {
            WindGrp g{};
            msg_get_wingrp(m, g);
            EXPECT_EQ(ej_test_col_of(g.exprs[0]), i + 1) << c.what;
            EXPECT_EQ(g.funs[0].n_buckets, i + 2) << c.what;
        }
        EXPECT_EQ(msg_get_i4(m), 9) << c.what;
        EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE) << c.what;
        free_udp_buff(m);
    }
}

TEST_F(EjCreScan, AWindowEjectorIsBuiltWithItsBasesGroupsAndProducersOnEveryUnitAsked) {
    struct Case {
        const char* what;
        bool many;
        std::vector<int16_t> pes;
        std::vector<uint8_t> here;  // units built on this node
    } cases[] = {
        {"one-node", false, {1, 4}, {4}},
        {"many-node, this node twice", true, {1, 0, 1, 1}, {0, 1}},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        EXPECT_EQ(on_thread([&] {
                      Eval* bases[] = {wire_test_col(1), wire_test_col(2)};
                      // The groups and expression arrays are locals of this lambda and are gone
                      // when the ejectors are examined, so the checks below hold only if each
                      // ejector has its own copies.
                      Group g0(0, 2), g1(1, 3), g2(0, 4);
                      WindGrp groups[] = {g0.g, g1.g, g2.g};
                      Eval* targets[] = {wire_test_col(1), wire_test_col(1), wire_test_col(1), wire_test_col(1),
                                         wire_test_col(1)};
                      if (c.many)
                          rmc_cre_window_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 6, int(c.pes.size() / 2),
                                            c.pes.data(), PE{2, 0}, 0, nullptr, 5, targets, nullptr, bases, 2, 3,
                                            groups, 4);
                      else
                          rfc_cre_window_ej(nullptr, PE{1, 4}, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, c.pes.data(),
                                            PE{2, 0}, 0, nullptr, 5, targets, nullptr, bases, 2, 3, groups, 4);
                  }),
                  0)
            << c.what;
        std::vector<MemCtx*> mems;
        for (uint8_t lpu : c.here) {
            auto* e = dynamic_cast<WindowEj*>(take(q, STEP, lpu));
            ASSERT_NE(e, nullptr) << c.what << " unit " << int(lpu);
            ASSERT_EQ(e->base_num, 2) << c.what;
            EXPECT_EQ(ej_test_col_of(e->bases[1]), 2) << c.what;
            ASSERT_EQ(e->group_num, 3) << c.what;
            EXPECT_EQ(e->groups[1].funs[0].n_buckets, 3) << c.what;
            EXPECT_EQ(ej_test_col_of(e->groups[1].exprs[0]), 2) << c.what;
            EXPECT_EQ(e->groups[2].items[0].cmp, SysTypeI4->cmp) << c.what;
            EXPECT_EQ(mc_owner(e->groups), e->mem) << c.what << ": the groups live with the ejector";
            EXPECT_EQ(e->in_pipes[0].pending, 4) << c.what;
            EXPECT_EQ(e->trans_id, 0u) << c.what << ": no transaction travels";
            mems.push_back(e->mem);
        }
        // Only the many-node case builds two ejectors here, and they must not share a memory
        // context.
        if (mems.size() == 2) {
            EXPECT_NE(mems[0], mems[1]) << c.what;
        }
    }
}

TEST_F(EjCreScan, ADeadOrMissingNodeRefusesEveryFormBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        std::function<void(uint64_t)> call;
    } cases[] = {
        {"B-tree scan, one-node to a dead node",
         [](uint64_t q) {
             int16_t pes[] = {3, 0};
             rfc_cre_bt_scan_ej(nullptr, PE{3, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                                nullptr, nullptr, nullptr, DB, TAB, IDX, 1);
         }},
        {"B-tree scan, many-node with a dead node",
         [](uint64_t q) {
             // This node comes first in the list and is alive, yet the dead node 3 after it must
             // refuse the whole call.
             int16_t pes[] = {1, 0, 3, 0};
             rmc_cre_bt_scan_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                nullptr, nullptr, DB, TAB, IDX, 1);
         }},
        {"window, one-node to node 0",
         [](uint64_t q) {
             int16_t pes[] = {1, 0};
             rfc_cre_window_ej(nullptr, PE{0, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                               nullptr, nullptr, nullptr, 0, 0, nullptr, 1);
         }},
        {"window, many-node with a dead node",
         [](uint64_t q) {
             // Live nodes 1 and 2 precede the dead one, so the entire list has to be checked
             // before the first send.
             int16_t pes[] = {1, 0, 2, 0, 3, 0};
             rmc_cre_window_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 3, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                               nullptr, nullptr, 0, 0, nullptr, 1);
         }},
    };
    for (const Case& c : cases) expect_refused_unsent(c.call, c.what);
}

TEST_F(EjCreScan, DamagedRequestsAreAnsweredWithAnErrorAndBuildNothing) {
    // genuine requests of node 2's kind, captured as node 1 sends them to node 2
    std::vector<int16_t> pes = {2, 0};
    // Returns the request body without its message header. The query id is a fixed 1, which the
    // last loop overwrites.
    auto capture = [&](bool window) {
        auto req = serve2(
            [&] {
                if (window)
                    rfc_cre_window_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                      nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, 1);
                else
                    rfc_cre_bt_scan_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0},
                                       0, nullptr, 0, nullptr, nullptr, nullptr, DB, TAB, IDX, 1);
            },
            {}, nullptr, 0, 0, 42);
        return std::vector<uint8_t>(req.begin() + MSG_HDR_SIZE, req.end());
    };
    const auto bt = capture(false), win = capture(true);
    ASSERT_FALSE(bt.empty());
    ASSERT_FALSE(win.empty());
    // Overwrites the 32-bit field that starts back bytes before the end. A scan ends with
    // database, table, index and producers at 16, 12, 8 and 4. The window was captured with no
    // bases or groups, so its base count, group count and producers sit at 12, 8 and 4.
    auto at_end = [](size_t back, uint32_t v) {
        return [=](std::vector<uint8_t>& b) { put_u32le(&b[b.size() - back], v); };
    };
    struct Case {
        const char* what;
        bool window;
        int code;
        std::function<void(std::vector<uint8_t>&)> spoil;
        int number;
    } cases[] = {
        {"B-tree scan cut before its producers", false, EJ_RFC_CRE_BT_SCAN,
         [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }, ERR_RPC_PARAM_BAD},
        {"B-tree scan with negative producers", false, EJ_RFC_CRE_BT_SCAN, at_end(4, uint32_t(-1)), ERR_RPC_PARAM_BAD},
        {"B-tree scan of a table this node does not hold", false, EJ_RFC_CRE_BT_SCAN, at_end(12, TAB + 9),
         ERR_TABLE_DROPPED},
        {"window cut before its producers", true, EJ_RFC_CRE_WINDOW,
         [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }, ERR_RPC_PARAM_BAD},
        {"window group count past the message", true, EJ_RFC_CRE_WINDOW, at_end(8, 1000), ERR_RPC_PARAM_BAD},
        {"window base count past the message", true, EJ_RFC_CRE_WINDOW, at_end(12, 1000), ERR_RPC_PARAM_BAD},
        {"window group count negative", true, EJ_RFC_CRE_WINDOW, at_end(8, uint32_t(-2)), ERR_RPC_PARAM_BAD},
    };
    for (const Case& c : cases) expect_error_answer(c.code, c.window ? win : bt, c.spoil, c.number, c.what);
    // and the requests themselves build
    for (bool window : {false, true}) {
        // Counterpart to the damaged cases: the same captured bytes build an ejector when left
        // whole, so the errors above come from the damage alone.
        uint64_t q = ej_new_query_id();
        auto b = window ? win : bt;
        // The query id lies at offset 4 of the body. A fresh one lets take find the ejector under
        // q instead of the captured 1.
        put_u64le(&b[4], q);
        auto r = ask1(window ? EJ_RFC_CRE_WINDOW : EJ_RFC_CRE_BT_SCAN, b, 42);
        // A reply of just the header is the success answer, with no error attached.
        EXPECT_EQ(r.size(), size_t(MSG_HDR_SIZE)) << window;
        EXPECT_NE(take(q, STEP, 0), nullptr) << window;
    }
}

}  // namespace
