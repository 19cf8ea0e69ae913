// test_scan_ej_calls.cpp: the scan ejector creation services over real pipes (to this
// node; node 2 scripted, node 3 dead): each request builds its ejectors here with the
// fields sent (the table scan split into several ejectors over slices of the stores, each
// with its own copies of the expressions), the caller's transaction stored in them, an
// index-build source started at once; a dead node and unsound requests end in an error at
// the caller with nothing registered.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/pipe_values.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/ejectors/ej_msgs.h"
#include "cluster/ejectors/scan_ej_calls.h"
#include "cluster/transport/msg_codec.h"
#include "core/settings.h"
#include "exec/ejector/dist_calls.h"
#include "exec/index_build/ej_ibuild.h"
#include "exec/init/exec_init.h"
#include "exec/leaf/leaf_scans.h"
#include "exec/leaf/scan_ej.h"
#include "many_node_fixture.h"
#include "storage/btree/btree.h"
#include "txn/trans_fixture.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"

// expression builders of test_eval_wire_msg.cpp and ej_create_exprs.cpp
Eval* wire_test_col(int col_no);
Eval* wire_test_const(const char* text);
// Reads back the number given to wire_test_col, so a test can recognise an expression after it was
// sent. The tests expect 0 for an empty expression, hence the columns they send are numbered from
// 1 wherever the number is checked.
int ej_test_col_of(const Eval* e);
// scan_ej_exprs.cpp
std::string scan_ej_test_const_text(const Eval* e);

namespace {

constexpr uint16_t STEP = 41, AIM_STEP = 42, AIM_PIPE = 1;

// Keys of one column back to back, as the callers keep them.
struct Keys {
    // b holds raw pointers into these strings, so the vector must not change after construction. A
    // copied Keys would still point at the strings of the object it was copied from.
    std::vector<std::string> texts;  // long values point here
    std::vector<uint8_t> b;
    // The loop walks texts rather than the initializer list, because the addresses it stores must
    // stay good for as long as the object lives. texts is declared before b and so is filled
    // first.
    Keys(std::initializer_list<std::string> values) : texts(values), b(size_t(key_size(1)) * values.size(), 0) {
        int j = 0;
        for (const std::string& v : texts) {
            Key* k = at(j++);
            k->col_num = 1;
            k->cols[0].type_id = TYPE_CHAR;
            // A value of up to 8 bytes is stored in the variable itself. A longer one sets the
            // indirect flag plus its length and points at the string: "m" goes inline with length
            // 1, "a low key longer than eight bytes" goes by pointer with length 33.
            if (v.size() <= 8) {
                var_set_bytes(&k->cols[0].val, v.data(), uint32_t(v.size()));
            } else {
                k->cols[0].val.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(v.size());
                k->cols[0].val.val.ptr = const_cast<char*>(v.data());
            }
        }
    }
    // Slots lie key_size(1) bytes apart, the size of a key of one column, so slot 1 starts at byte
    // key_size(1). Indexing a Key pointer directly would not be the same stride.
    Key* at(int j) { return reinterpret_cast<Key*>(b.data() + size_t(j) * size_t(key_size(1))); }
    Key* k() { return at(0); }
};

// Copies the value out by its stored length, so inline and indirect values compare by content
// alike.
std::string key_text(const Key* k) {
    const OMVar& v = k->cols[0].val;
    return std::string(static_cast<const char*>(var_data(&v)), var_len(&v));
}

// Ejectors built by the services stay registered after a call returns, so take() collects the ones
// a test looks up in made and TearDown destroys them. The tests change g_eje_seqscan_num freely,
// since SetUp keeps the old value.
struct ScanEjCalls : PeerCalls<TransTest> {
    std::vector<DataEj*> made;
    int saved_per_node = 0;
    // Two consumers as pairs of node and lpu: (1, 0) and (2, 0). The count passed along with it is
    // 2, the number of pairs, not of elements.
    std::vector<int16_t> pes = {1, 0, 2, 0};
    Eval* targets[2] = {wire_test_col(3), wire_test_const("a constant longer than eight")};
    Eval* filter = wire_test_col(1);
    XVector<Tablet> tablets{};
    void SetUp() override {
        PeerCalls<TransTest>::SetUp();
        add_node3(NODE_STATE_DEAD);
        eje_wind_num = 8;
        init_exec_seams();
        init_eject_system();
        install_ej_msgs();
        install_scan_ej_calls();
        saved_per_node = g_eje_seqscan_num;
        for (uint32_t s : {11u, 12u, 13u, 14u, 15u}) tablets.append(Tablet{1, 0, s});
    }
    void TearDown() override {
        // Unregistering comes first, so that no lookup can still find an ejector while it is being
        // destroyed.
        for (DataEj* e : made) {
            unreg_ejector(e);
            ej_destroy(e);
        }
        // The call tables are global pointers. Putting the defaults back keeps the entries
        // installed in SetUp from reaching tests that run later in the same process.
        ej_msg_ops = &ej_msg_ops_default;
        dist_calls = &dist_calls_default;
        leaf_ej_calls = &leaf_ej_calls_default;
        ibuild_ops = &ibuild_ops_default;
        for (int t = 48; t <= 56; t++) msg_set_handler(t, nullptr);
        // Relies on the scan services having consecutive ids from the first to the last one named.
        // It also removes the counting wrapper that one test puts in place of the table scan
        // service.
        for (int v = RPC_SVC_CRE_SEQSCAN_EJ; v <= RPC_SVC_CRE_ISRC_SCAN_EJ; v++) rpc_set_service(v, nullptr);
        PeerCalls<TransTest>::TearDown();
        g_eje_seqscan_num = saved_per_node;  // the task workers that read it are stopped
    }
    // The head only points at the fixture's consumers, targets and filter, and at the caller's
    // keys, so those must outlive the call it is passed to. With the defaults no keys are sent.
    ScanEjHead head(uint64_t q, Eval** keys = nullptr, int key_num = 0) {
        return ScanEjHead{nullptr, q,       STEP, AIM_STEP, AIM_PIPE, uint8_t(DIST_ROUND), 2, pes.data(),
                          PE{0, 0}, key_num, keys, 2,        targets,  filter};
    }
    template <class T>
    T* take(uint64_t q, uint16_t step, uint8_t lpu) {
        // An ejector may be looked up more than once but enters made only once, or TearDown would
        // destroy it twice. A failed lookup returns null and records nothing. The cast is
        // unchecked: T has to match the service that built the ejector.
        DataEj* e = get_data_ej(q, step, lpu);
        if (e && std::find(made.begin(), made.end(), e) == made.end()) made.push_back(e);
        return static_cast<T*>(e);
    }
    // The common fields every built ejector carries from the head.
    void expect_head(DataEj* e, uint8_t lpu, const char* what) {
        // A failed ASSERT returns from this helper only, not from the test. That is why callers
        // check the pointer again before they read fields of their own.
        ASSERT_NE(e, nullptr) << what;
        EXPECT_EQ(e->lpu, lpu) << what;
        EXPECT_EQ(e->aim_step, AIM_STEP) << what;
        EXPECT_EQ(e->aim_pipe, AIM_PIPE) << what;
        EXPECT_EQ(e->eje_mode, DIST_ROUND) << what;
        EXPECT_EQ(e->out_num, 2) << what << ": one out-pipe per consumer";
        ASSERT_EQ(e->target_num, 2) << what;
        EXPECT_EQ(ej_test_col_of(e->targets[0]), 3) << what;
        ASSERT_NE(e->targets[1], nullptr) << what;
        EXPECT_EQ(scan_ej_test_const_text(e->targets[1]), "a constant longer than eight") << what;
        EXPECT_EQ(ej_test_col_of(e->filter), 1) << what;
        EXPECT_NE(e->mem, nullptr) << what << ": its own link memory";
    }
};

TEST_F(ScanEjCalls, TheTableScanSplitsTheStoresAmongItsEjectorsEachWithItsOwnExpressions) {
    struct Case {
        int per_node, first, count;
        // With n ejectors made, the expected cuts fall at i * count / n. Five stores over two give
        // 5 / 2 = 2, so 2 and 3 stores; four over three cut at 1 and 2, so 1, 1 and 2. No more
        // ejectors are made than there are stores, but an empty slice still gets one ejector with
        // an empty list.
        std::vector<std::vector<uint32_t>> units;  // the stores of each ejector made
    } cases[] = {
        {1, 0, 5, {{11, 12, 13, 14, 15}}},
        {2, 0, 5, {{11, 12}, {13, 14, 15}}},
        {4, 2, 1, {{13}}},
        {2, 0, 0, {{}}},
        {3, 1, 4, {{12}, {13}, {14, 15}}},
    };
    for (const Case& c : cases) {
        const std::string what = "per node " + std::to_string(c.per_node) + ", " + std::to_string(c.count) + " stores";
        g_eje_seqscan_num = c.per_node;
        // Ejectors of earlier cases stay registered until TearDown, so each case needs a query id
        // of its own to avoid finding theirs under the same step and lpu.
        const uint64_t q = ej_new_query_id();
        int made_n = -1;
        ASSERT_EQ(on_thread([&] {
                      made_n = dist_calls->rpc_cre_seqscan_ej(nullptr, 1, q, STEP, AIM_STEP, AIM_PIPE, DIST_ROUND, 2,
                                                              pes.data(), PE{0, 0}, 0, nullptr, 2, targets, filter,
                                                              tablets, c.first, c.count);
                  }),
                  0)
            << what;
        ASSERT_EQ(made_n, int(c.units.size())) << what;
        std::vector<SeqScanEj*> es;
        for (int u = 0; u < made_n; u++) {
            auto* e = take<SeqScanEj>(q, STEP, uint8_t(u));
            expect_head(e, uint8_t(u), what.c_str());
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(std::vector<uint32_t>(e->stores, e->stores + e->store_count), c.units[size_t(u)]) << what;
            EXPECT_EQ(e->trans_id, 0u) << what << ": no transaction, a bare 0 travelled";
            es.push_back(e);
        }
        // The lpus run from 0 without gaps, so looking one past the last shows that no further
        // ejector was made.
        EXPECT_EQ(get_data_ej(q, STEP, uint8_t(made_n)), nullptr) << what;
        // expect_head has already matched the contents, so differing addresses here prove real
        // copies rather than missing expressions.
        for (size_t i = 1; i < es.size(); i++) {
            EXPECT_NE(es[i]->mem, es[0]->mem) << what;
            EXPECT_NE(es[i]->targets[1], es[0]->targets[1]) << what << ": no expression node shared";
            EXPECT_NE(es[i]->filter, es[0]->filter) << what;
        }
    }
}

TEST_F(ScanEjCalls, KeysTravelAsSentANullArrayAsEmptyExpressions) {
    Eval* keys[2] = {wire_test_col(7), wire_test_col(8)};
    struct Case {
        const char* what;
        int per_node;
        Eval** keys;
        // Sent as given even when the array is null: a count of 3 with no array must arrive as
        // three entries, each read back as column 0.
        int key_num;
        std::vector<int> cols;
    } cases[] = {
        {"one ejector", 1, keys, 2, {7, 8}},
        {"copied for each of two", 2, keys, 2, {7, 8}},
        {"a null array of three", 2, nullptr, 3, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        g_eje_seqscan_num = c.per_node;
        const uint64_t q = ej_new_query_id();
        ASSERT_EQ(on_thread([&] { rpc_cre_seqscan_ej(head(q, c.keys, c.key_num), 1, tablets, 0, 2); }), 0) << c.what;
        // The stores are divided among the ejectors but the keys are not: each ejector carries the
        // whole list, in the order sent.
        for (int u = 0; u < c.per_node; u++) {
            auto* e = take<SeqScanEj>(q, STEP, uint8_t(u));
            ASSERT_NE(e, nullptr) << c.what;
            ASSERT_EQ(e->key_num, c.key_num) << c.what;
            for (int i = 0; i < c.key_num; i++) EXPECT_EQ(ej_test_col_of(e->keys[i]), c.cols[size_t(i)]) << c.what;
        }
    }
}

TEST_F(ScanEjCalls, TheCallersTransactionIsStoredInTheEjectorsItsTargetAParticipant) {
    // Zeroed memory, so the fields not set below are 0. The values set are non-zero so that a
    // field dropped on the way would show up as a mismatch.
    TransCtl* t = static_cast<TransCtl*>(calloc(1, sizeof(TransCtl)));
    t->active = 1;
    // Needs more than 32 bits, so an id cut to a 32-bit field on the way would not compare equal.
    t->trans_id = 0x1122334455ull;
    t->root_trans_id = t->trans_id;
    t->root_nid = uint16_t(my_node_id);
    t->sp_level = 2;
    t->cmd_id = 7;
    t->iso_level = 1;
    t->defer_begin = 1;
    t->read_only_cmd = 1;
    xlist_init(&t->proxy_stubs);
    XVector1K<LPos> positions{};
    for (LPos p : {LPos(5), LPos(9)}) positions.append(p);
    struct Case {
        const char* what;
        std::function<void(uint64_t)> call;
        int units;
    } cases[] = {
        {"table scan, two ejectors", [&](uint64_t q) { rpc_cre_seqscan_ej(head(q), 1, tablets, 0, 4); }, 2},
        {"fetch by positions", [&](uint64_t q) { rpc_cre_idxscan_ej(head(q), 1, positions, 0, 2); }, 1},
        {"index-organised rows", [&](uint64_t q) { rpc_cre_iotsscan_ej(head(q), 1, tablets, nullptr, 0, 1); }, 1},
    };
    // Applies to the table scan, whose four stores are then shared by two ejectors. The other two
    // services are expected to build one ejector whatever this setting says.
    g_eje_seqscan_num = 2;
    for (const Case& c : cases) {
        const uint64_t q = ej_new_query_id();
        ASSERT_EQ(on_thread([&] {
                      // The transaction is bound to the thread that makes the call, since that is
                      // where the sender picks it up, and unbound again afterwards because the
                      // test frees it at the end.
                      bind_trans(t);
                      c.call(q);
                      bind_trans(nullptr);
                  }),
                  0)
            << c.what;
        for (int u = 0; u < c.units; u++) {
            DataEj* e = take<DataEj>(q, STEP, uint8_t(u));
            ASSERT_NE(e, nullptr) << c.what;
            EXPECT_EQ(e->trans_id, t->trans_id) << c.what;
            EXPECT_EQ(e->home_node, 1) << c.what;
            EXPECT_EQ(e->sp_level, 2) << c.what;
            EXPECT_EQ(e->cmd_id, 7u) << c.what;
            EXPECT_EQ(e->iso_level, 1) << c.what;
            EXPECT_EQ(e->defer_begin, 1) << c.what;
            EXPECT_EQ(e->read_only, 1) << c.what;
        }
    }
    EXPECT_FALSE(trans_has_participant(t, 1)) << "this node is never its own participant";
    free(t);
}

TEST_F(ScanEjCalls, EachIndexAndTableServiceBuildsItsEjectorWithTheFieldsSent) {
    const std::string long_low = "a low key longer than eight bytes";
    // Range j runs from lows slot j to highs slot j. The long low key makes one of the four values
    // travel as an indirect one.
    Keys lows{long_low, "m"}, highs{"k", "zz"};
    XVector1K<LPos> positions{};
    // Deliberately not in ascending order: the slice from 1 of length 3 must arrive as 4, 100, 7,
    // which shows that positions are kept as sent and not sorted.
    for (LPos p : {LPos(3), LPos(4), LPos(100), LPos(7)}) positions.append(p);
    Eval* key_filter = wire_test_col(2);
    // All these ejectors share one step and are looked up at lpu 0, so only the query id tells
    // them apart.
    const uint64_t q38 = ej_new_query_id(), q39 = ej_new_query_id(), q39e = ej_new_query_id(),
                   q40 = ej_new_query_id(), q41 = ej_new_query_id(), q42 = ej_new_query_id();
    uint32_t a38 = 0, a42 = 0;
    // the global store and the next let of each of the five tablets
    const uint32_t chain[] = {101, 102, 102, 103, 103, 104, 104, 105, 105, 0};
    ASSERT_EQ(on_thread([&] {
                  dist_calls->rpc_cre_bt_rpos_ej(nullptr, 1, q38, STEP, AIM_STEP, AIM_PIPE, DIST_ROUND, 2, pes.data(),
                                                 PE{0, 0}, 0, nullptr, 2, targets, filter, 3, 2, lows.k(), highs.k(),
                                                 key_filter, tablets, 1, 2);
                  // Called directly with a head instead of through the table, with one range and
                  // no key filter, the counterpart to the call above.
                  a38 = rpc_cre_bt_rpos_ej(head(q38 + 1000), 1, 3, 1, lows.k(), highs.k(), nullptr, tablets, 0, 1);
                  EXPECT_EQ(dist_calls->rpc_cre_idxscan_ej(nullptr, 1, q39, STEP, AIM_STEP, AIM_PIPE, DIST_ROUND, 2,
                                                           pes.data(), PE{0, 0}, 0, nullptr, 2, targets, filter,
                                                           positions, 1, 3),
                            1);
                  // The slice starts at 4, just past the last of the four positions, and has
                  // length 0. It must still build an ejector.
                  rpc_cre_idxscan_ej(head(q39e), 1, positions, 4, 0);
                  dist_calls->rpc_cre_iotiscan_ej(nullptr, 1, q40, STEP, AIM_STEP, AIM_PIPE, DIST_ROUND, 2, pes.data(),
                                                  PE{0, 0}, 0, nullptr, 2, targets, filter, 2, lows.k(), highs.k(),
                                                  tablets, chain, 3, 2);
                  dist_calls->rpc_cre_iotsscan_ej(nullptr, 1, q41, STEP, AIM_STEP, AIM_PIPE, DIST_ROUND, 2, pes.data(),
                                                  PE{0, 0}, 0, nullptr, 2, targets, filter, tablets, nullptr, 0, 5);
                  a42 = uint32_t(leaf_ej_calls->rpc_cre_vtscan_ej(nullptr, 1, q42, STEP, AIM_STEP, AIM_PIPE,
                                                                  DIST_ROUND, 2, pes.data(), 0, 0, nullptr, 2,
                                                                  targets, filter, 9, 0));
              }),
              0);
    EXPECT_EQ(a38, 1u);
    EXPECT_EQ(a42, 1u);
    // 38: key columns, both ranges in order (a long key value in the ejector's memory), the
    // key filter, the stores
    auto* r = take<BtRowposEj>(q38, STEP, 0);
    expect_head(r, 0, "row positions");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->key_columns, 3);
    ASSERT_EQ(r->ranges, 2);
    EXPECT_EQ(key_text(r->key_at(r->lows, 0)), long_low);
    // Both ends of the pipe run in this process, so a caller's pointer passed on by mistake would
    // still read correctly here. Only the differing address shows that the bytes themselves were
    // copied.
    EXPECT_NE(var_data(&r->key_at(r->lows, 0)->cols[0].val), static_cast<const void*>(long_low.data()));
    EXPECT_EQ(key_text(r->key_at(r->lows, 1)), "m");
    EXPECT_EQ(key_text(r->key_at(r->highs, 0)), "k");
    EXPECT_EQ(key_text(r->key_at(r->highs, 1)), "zz");
    EXPECT_EQ(ej_test_col_of(r->key_filter), 2);
    EXPECT_EQ(std::vector<uint32_t>(r->stores, r->stores + r->store_count), (std::vector<uint32_t>{12, 13}));
    auto* r1 = take<BtRowposEj>(q38 + 1000, STEP, 0);
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->ranges, 1);
    // An absent filter must arrive as a null pointer, unlike the entries of a null key array,
    // which become empty expressions.
    EXPECT_EQ(r1->key_filter, nullptr);
    // 39: the slice of positions, an empty one too
    auto* x = take<IdxScanEj>(q39, STEP, 0);
    expect_head(x, 0, "positions");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->positions.size(), 3);
    EXPECT_EQ(x->positions[0], LPos(4));
    EXPECT_EQ(x->positions[1], LPos(100));
    EXPECT_EQ(x->positions[2], LPos(7));
    auto* xe = take<IdxScanEj>(q39e, STEP, 0);
    ASSERT_NE(xe, nullptr);
    EXPECT_EQ(xe->positions.size(), 0);
    // 40 and 41
    auto* ii = take<IotIScanEj>(q40, STEP, 0);
    expect_head(ii, 0, "index-organised ranges");
    ASSERT_NE(ii, nullptr);
    EXPECT_EQ(ii->ranges, 2);
    // The second low key is reached by stepping key_size(1) bytes by hand, as the slots are packed
    // at that width.
    EXPECT_EQ(key_text(reinterpret_cast<Key*>(reinterpret_cast<char*>(ii->lows) + key_size(1))), "m");
    EXPECT_EQ(std::vector<uint32_t>(ii->stores, ii->stores + ii->store_count), (std::vector<uint32_t>{14, 15}));
    // each store's let and the let after it, of the slice sent
    ASSERT_NE(ii->chain, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(ii->chain, ii->chain + 4), (std::vector<uint32_t>{104, 105, 105, 0}));
    auto* is = take<IotSScanEj>(q41, STEP, 0);
    expect_head(is, 0, "index-organised rows");
    ASSERT_NE(is, nullptr);
    EXPECT_EQ(is->store_count, 5);
    // none known: zeros, which read the listed stores as they are
    ASSERT_NE(is->chain, nullptr);
    // Two entries for each of the five stores, so ten zeros.
    EXPECT_EQ(std::vector<uint32_t>(is->chain, is->chain + 10), std::vector<uint32_t>(10, 0));
    // 42: a virtual table, nothing opened
    auto* v = take<VTScanEj>(q42, STEP, 0);
    expect_head(v, 0, "virtual table");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->table_id, 9);
}

TEST_F(ScanEjCalls, AnIndexSourceStartsAtOnceAndEndsAtItsMerger) {
    Eval* keys[2] = {wire_test_col(1), wire_test_col(0)};
    TypeID types[1] = {TYPE_CHAR};
    const uint64_t q = ej_new_query_id();
    // Drops what node 2 received earlier, so that the end message read below comes from this
    // source.
    inbox2().clear();
    uint32_t a = 0;
    // no store held here: the source has nothing to read and ends at once
    const uint32_t none[1] = {777777};
    ASSERT_EQ(on_thread([&] { a = rpc_cre_isrc_scan_ej(1, q, 3, PE{2, 0}, 5, 1, keys, types, 1, none); }), 0);
    EXPECT_EQ(a, 1u);
    auto m = inbox2().next(EJ_MSG_END);
    ASSERT_FALSE(m.empty()) << "the merger on node 2 hears the end without any start signal";
    EXPECT_EQ(get_u64le(&m[EJ_OFF_QID]), q);
    // The source ends on another thread, so its removal may come after the message. It unregisters
    // itself, which is why it is not fetched with take() and handed to TearDown.
    EXPECT_TRUE(eventually([&] { return get_data_ej(q, EJ_BT_ISRC_STEP, 3) == nullptr; }));
    // the build's own table reaches another node through the pipe; this node in place
    EXPECT_NE(ibuild_ops, &ibuild_ops_default);
}

// Table scan requests whose serving end has returned (ended or failed).
std::atomic<int> seqscans_served{0};
// Stands in for the table scan service. The count is raised in a destructor, so it goes up when
// the service throws as well as when it returns, and only after the service has finished its work.
void counted_seqscan(RpcPipe* p) {
    struct Served {
        ~Served() { seqscans_served++; }
    } served;
    _rpc_cre_seqscan_ej(p);
}

TEST_F(ScanEjCalls, ADeadNodeAndUnsoundRequestsEndInAnErrorWithNothingBuilt) {
    Keys k{"a"};
    const uint64_t q = ej_new_query_id();
    seqscans_served = 0;
    rpc_set_service(RPC_SVC_CRE_SEQSCAN_EJ, counted_seqscan);
    // Turns a hand-written request body into a call to the given service on this node. The
    // returned callable copies svc and body, because it runs long after raw itself has returned.
    auto raw = [&](int svc, std::function<void(RpcPipe*)> body) {
        return [=] {
            rpc_with_pipe(
                1, svc,
                [&](RpcPipe* p) {
                    body(p);
                    rpc_flush(p);
                    // Waits for the answer. The serving end refuses the request on its own thread,
                    // and this read is where its error reaches the caller.
                    rpc_read_u32(p);
                },
                false);
        };
    };
    // a head as the senders write it, with the mode and consumer count given
    auto put_head = [&](RpcPipe* p, uint32_t mode, int32_t npe, int32_t bytes) {
        rpc_send_u32(p, 0);
        rpc_send_u64(p, q);
        rpc_send_u16(p, STEP);
        rpc_send_u16(p, AIM_STEP);
        rpc_send_u16(p, AIM_PIPE);
        rpc_send_u16(p, 0);
        rpc_send_u32(p, mode);
        rpc_send_u32(p, uint32_t(npe));
        rpc_send_u32(p, uint32_t(bytes));
        // Writes at most two consumers whatever npe says, and none when it is zero or negative.
        for (int i = 0; i < npe && i < 2; i++) {
            rpc_send_u16(p, 1);
            rpc_send_u16(p, 0);
        }
        rpc_send_u32(p, 0);
        rpc_send_u32(p, 0);
        rpc_send_eval(nullptr, p, nullptr, false);
    };
    struct Case {
        const char* what;
        std::function<void()> call;
        int err;
    } cases[] = {
        {"dead node", [&] { rpc_cre_seqscan_ej(head(q), 3, tablets, 0, 1); }, 1125},
        {"node 0", [&] { rpc_cre_iotsscan_ej(head(q), 0, tablets, nullptr, 0, 1); }, 1125},
        {"mode 9", raw(RPC_SVC_CRE_SEQSCAN_EJ, [&](RpcPipe* p) { put_head(p, 9, 1, 4); }), ERR_RPC_PARAM_BAD},
        {"consumer bytes that disagree",
         raw(RPC_SVC_CRE_SEQSCAN_EJ, [&](RpcPipe* p) { put_head(p, DIST_ROUND, 1, 8); }), ERR_RPC_PARAM_BAD},
        {"a negative store count",
         raw(RPC_SVC_CRE_IOTSSCAN_EJ,
             [&](RpcPipe* p) {
                 put_head(p, DIST_ROUND, 1, 4);
                 rpc_send_u64(p, 0);
                 // Read as a signed 32-bit number this is -2147483648, while unsigned it would be
                 // a huge count.
                 rpc_send_u32(p, 0x80000000u);
             }),
         ERR_RPC_PARAM_BAD},
        {"no range",
         raw(RPC_SVC_CRE_BT_RPOS_EJ,
             [&](RpcPipe* p) {
                 put_head(p, DIST_ROUND, 1, 4);
                 rpc_send_u32(p, 1);
                 // A range count of 0 after one key column. The slot size that follows is a proper
                 // one, so the count alone is at fault.
                 rpc_send_u32(p, 0);
                 rpc_send_u32(p, uint32_t(key_size(1)));
             }),
         ERR_RPC_PARAM_BAD},
        {"a key wider than the first low key",
         raw(RPC_SVC_CRE_IOTISCAN_EJ,
             [&](RpcPipe* p) {
                 Keys two{"a", "b"};
                 put_head(p, DIST_ROUND, 1, 4);
                 rpc_send_u64(p, 0);
                 rpc_send_u32(p, 1);
                 rpc_send_u32(p, uint32_t(key_size(1)));
                 pipe_put_key(p, k.k());
                 // The slot size sent is that of a one-column key and the first key fits it. The
                 // second has two columns and would run past its slot if it were stored. Its short
                 // values lie inline in the copied columns, so the block can be freed once it is
                 // written.
                 Key* wide = reinterpret_cast<Key*>(calloc(1, size_t(key_size(2))));
                 wide->col_num = 2;
                 for (int i = 0; i < 2; i++) wide->cols[i] = two.at(i)->cols[0];
                 pipe_put_key(p, wide);
                 free(wide);
             }),
         ERR_RPC_PARAM_BAD},
        {"a slot size that is no key size",
         raw(RPC_SVC_CRE_IOTISCAN_EJ,
             [&](RpcPipe* p) {
                 put_head(p, DIST_ROUND, 1, 4);
                 rpc_send_u64(p, 0);
                 rpc_send_u32(p, 1);
                 rpc_send_u32(p, uint32_t(key_size(1) + 3));
             }),
         ERR_RPC_PARAM_BAD},
        {"a spill file never handed out",
         [&] {
             // The handle was not obtained from isrc_spill_publish, so no file can be found under
             // it.
             rpc_cre_isrc_scan_ej(1, q, 0, PE{2, 0}, 1, uint64_t(0xdeadbeef));
         },
         ERR_RPC_PARAM_BAD},
        {"a request the caller gives up part way (the pipe aborted)",
         [&] {
             // Read before the pipe is opened. If it were read later, the serving end might
             // already have returned and the wait below would never see the count rise.
             const int served = seqscans_served.load();
             try {
                 rpc_with_pipe(
                     1, RPC_SVC_CRE_SEQSCAN_EJ,
                     [&](RpcPipe* p) {
                         put_head(p, DIST_ROUND, 1, 4);
                         // Pushes the head out before the error is raised, so the serving end has
                         // a started request in hand when the pipe is aborted.
                         rpc_flush(p);
                         om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
                     },
                     false);
             } catch (OMEx&) {
                 // No answer is awaited: the serving end's return is, so that what it
                 // built is seen and it is done with the per-node setting.
                 EXPECT_TRUE(eventually([&] { return seqscans_served.load() > served; }));
                 // Passed on so that on_thread reports the caller's own error, which is the one
                 // this case expects.
                 throw;
             }
         },
         ERR_NO_SUPPORT},
    };
    // the table scan reads into one ejector's memory (1) or into its own first (2)
    for (int per_node : {1, 2}) {
        g_eje_seqscan_num = per_node;
        for (const Case& c : cases) {
            EXPECT_EQ(on_thread(c.call), c.err) << c.what << ", per node " << per_node;
            // All cases share one query id, so an ejector left by any of them would be found here.
            // Three lpus cover one more than the two ejectors the larger setting allows.
            for (int u = 0; u < 3; u++) EXPECT_EQ(get_data_ej(q, STEP, uint8_t(u)), nullptr) << c.what;
            EXPECT_EQ(get_data_ej(q, EJ_BT_ISRC_STEP, 0), nullptr) << c.what;
        }
    }
    // A caller can get its error before the serving end has closed its side, so the pipe count is
    // polled until it drops to 0.
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(ScanEjCalls, APublishedSpillFileIsGoodForOneSource) {
    // Not a real file: the test only compares the pointer and must never follow it.
    auto* f = reinterpret_cast<VFile*>(uintptr_t(0x1000));
    const uint64_t h = isrc_spill_publish(f, 9);
    const uint64_t h2 = isrc_spill_publish(f, 9);
    EXPECT_NE(h2, h) << "each publication its own handle";
    EXPECT_EQ(isrc_spill_take(h), f);
    // Taking a file uses up its handle, so a second take finds nothing. The other handle for the
    // same file is unaffected and still works below.
    EXPECT_EQ(isrc_spill_take(h), nullptr);
    EXPECT_EQ(isrc_spill_take(h2), f);
    EXPECT_EQ(isrc_spill_take(0), nullptr);
}

TEST_F(ScanEjCalls, InstallingChangesOnlyTheScanEntriesOfTheTablesInForce) {
    // SetUp has already installed the calls, so the pointers go back to the defaults first and the
    // install starts from known tables.
    dist_calls = &dist_calls_default;
    leaf_ej_calls = &leaf_ej_calls_default;
    install_scan_ej_calls();
    // These comparisons also show that the install switches to another table: had it changed the
    // default table in place, both sides would read the same entry and be equal.
    EXPECT_NE(dist_calls->rpc_cre_seqscan_ej, dist_calls_default.rpc_cre_seqscan_ej);
    EXPECT_NE(dist_calls->rpc_cre_idxscan_ej, dist_calls_default.rpc_cre_idxscan_ej);
    EXPECT_NE(dist_calls->rpc_cre_bt_rpos_ej, dist_calls_default.rpc_cre_bt_rpos_ej);
    EXPECT_NE(dist_calls->rpc_cre_iotiscan_ej, dist_calls_default.rpc_cre_iotiscan_ej);
    EXPECT_NE(dist_calls->rpc_cre_iotsscan_ej, dist_calls_default.rpc_cre_iotsscan_ej);
    EXPECT_EQ(dist_calls->rfc_cre_filt_ej, dist_calls_default.rfc_cre_filt_ej);
    EXPECT_EQ(dist_calls->fire_ejectors, dist_calls_default.fire_ejectors);
    EXPECT_NE(leaf_ej_calls->rpc_cre_vtscan_ej, leaf_ej_calls_default.rpc_cre_vtscan_ej);
    EXPECT_EQ(leaf_ej_calls->cre_file_ej, leaf_ej_calls_default.cre_file_ej);
    // ibuild_ops was not put back to its default above, so this also holds after a second install
    // on top of the first.
    EXPECT_EQ(ibuild_ops->append_btlet, ibuild_ops_default.append_btlet);
}

}  // namespace
