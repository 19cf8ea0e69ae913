// test_idxsplit.cpp: full B-tree index parts split under the group master of their
// global store, over a real index on real global stores (this node 1) and a scripted
// node 2: an insert that fills a part on this node has it split by the group master on
// node 2 and goes on; node 2 asks this node, the group master, to split; the split is
// registered with a backup master and unregistered once saved; a holder on another node
// answers the new part's header; the group master or the backup failing leaves the old
// part whole and usable.
#include <optional>
#include <set>

#include "cluster/indexes/idxsplit.h"
#include "cluster/indexes/iot_streams.h"
#include "cluster/stores/gstore_calls.h"
#include "idxpart_fixture.h"
#include "served_uscan.h"
#include "storage/bmpidx_fixture.h"
#include "storage/btree/btidx.h"
#include "storage/let/let_notice.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_maint.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/iot/iot.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "storage/table/table_rownum.h"

namespace {

constexpr int KEY_TYPE = TYPE_I4;
constexpr int GSTORE_LEN = 72;
uint8_t BT_TYPES[1] = {TYPE_I4};

// A thread with a transaction of its own (the inserting session).
struct SessionTrans {
    TransCtl* t;
    SessionTrans() : t(alloc_trans_ctl()) {
        t->iso_level = 1;
        _curr_thd->own_trans = t;
        bind_trans(t);
    }
    ~SessionTrans() {
        clean_trans(t);
        bind_trans(nullptr);
        release_trans_ctl(t);
        _curr_thd->own_trans = nullptr;
    }
};

struct IdxSplit : IdxPartWire<BmpIdxTest> {
    uint32_t head = 0;

    GStoreCluOps gops{};
    void SetUp() override {
        IdxPartWire<BmpIdxTest>::SetUp();
        install_idxsplit();
        // the unregistration goes to the backup master as on a started node
        gops = *gstore_clu_ops;
        gops.unreg_oper = rfc_unreg_sys_oper;
        // the records' copies to the backup are another call family's
        gops.sync_backup = [](int, int, const GStore*, int) {};
        gstore_clu_ops = &gops;
        rfc_set_handler(RFC_UNREG_SYS_OPER, _rfc_unreg_sys_oper);
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        master_grp_num = 1;
        masters[0] = MasterPair{1, 0};
        mirror_nid = 0;
        // one int key column, not unique: no heap checks
        idx.kind = 0;
        idx.index_id = 5;
        idx.key_types = BT_TYPES;
        idx.key_num = 1;
        idx.IS_UNIQUE = 0;
        cols[0] = IdxCol{0, TYPE_I4, nullptr, 0};
        head = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0);
        ASSERT_TRUE(open_btidx_parti(&idx, 0, head));
    }
    void TearDown() override {
        IdxPartWire<BmpIdxTest>::TearDown();
        gstore_clu_ops = &gstore_clu_ops_default;
        let_notice_ops = &let_notice_ops_default;
    }
    Record* irec(int k) {
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar)));
        r->kind = 1003;
        r->n_cols = 1;
        var_set_i8(&r->cols[0], 0);
        r->cols[0].len_word = VAR_NOTNULL | 4;
        r->cols[0].val.i4 = k;
        return r;
    }
    static long long rid(int i) { return (long long)(uint64_t(1) << 32 | uint32_t(i)); }
    std::vector<uint32_t> dir_gstos() {
        std::vector<uint32_t> v;
        for (int i = 0; i < slots[0].count; i++) v.push_back(btlet_gsto(slots[0].dir[i]));
        return v;
    }
    // The row ids of a part's store st, in key order, onto v.
    static void add_ids(Store* st, std::vector<long long>& v) {
        KeyBuf l = make_key({lo()}), h = make_key({hi()});
        XVector1K<long long> out;
        btlet_get_rowposs(st, l.k(), h.k(), 1, nullptr, out);
        for (long long x : to_vec(out)) v.push_back(x);
    }
    // Every row id held by the directory's parts, in key order, each part's rows inside
    // the key range the directory gives it.
    std::vector<long long> all_ids() {
        std::vector<long long> v;
        for (uint32_t g : dir_gstos()) {
            GStore r;
            EXPECT_TRUE(get_gstore(g, r));
            Store* st = get_store(r.STORE_NO[gsto_major_slot(r)]);
            EXPECT_NE(st, nullptr);
            if (!st) continue;
            add_ids(st, v);
        }
        return v;
    }
    static std::vector<long long> ids(int from, int to) {
        std::vector<long long> v;
        for (int i = from; i <= to; i++) v.push_back(rid(i));
        return v;
    }
    void fill(int n) {
        for (int i = 1; i <= n; i++) insert_btidx(&idx, irec(i), rid(i), false);
    }
    GStore record(uint32_t g) {
        GStore r{};
        EXPECT_TRUE(get_gstore(g, r));
        return r;
    }
    // The chain from the head as the records give it.
    std::vector<uint32_t> chain_gstos() {
        std::vector<uint32_t> v;
        for (uint32_t n = head; n && v.size() < 1000; n = record(n).NEXT_NO) v.push_back(n);
        return v;
    }
    // The major copy of part gsto named node 2's; its record as saved.
    GStore held_on_node2(uint32_t gsto) {
        GStore g = record(gsto);
        g.NODE_ID[0] = 2;
        g.LSN++;
        sys_save_gstore(g, true);
        return g;
    }
    // The head part split as this node's group master on a server thread (the split
    // number its record r gives), err set to the error it ends with.
    std::thread split_head(std::atomic<int>& err, const GStore& r) {
        return std::thread([this, &err, split = gsto_split(r)] {
            err = on_thread([&] {
                SessionTrans st;
                sys_split_btlet(1, 77, 5, 0, head, head, split, 1, 1, BT_TYPES);
            });
        });
    }
    // Node 2's next request, a holder split (empty when none came); upper: its new part.
    std::vector<uint8_t> next_holder_split2(GStore& upper) {
        auto q = next2(42);
        EXPECT_FALSE(q.empty());
        if (q.empty()) return q;
        EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_SPLIT_BTLET);
        const auto p = payload(q);
        EXPECT_GE(p.size(), size_t(80 + GSTORE_LEN));
        if (p.size() >= size_t(80 + GSTORE_LEN)) memcpy(&upper, p.data() + 80, GSTORE_LEN);
        return q;
    }
    // Node 2 answers holder split q with the new part's header: lowest key 250.
    void answer_header2(const std::vector<uint8_t>& q, const GStore& upper) {
        Btlet* h = make_btlet(lrow(-1, {250}), upper.GSTO_NO, 1);
        const int L = btlet_len(h);
        answer2(q, Bytes().u4(uint32_t(L)).data(h, size_t(L)).b);
    }
    // The head part, held on node 2 (its record g), split here with its notices sent
    // through notices, which fail: the split stops after them without ending the seal.
    void split_head_stopping_at_notices(const GStore& g, const LetNoticeOps& notices) {
        const LetNoticeOps* was = let_notice_ops;
        let_notice_ops = &notices;
        std::atomic<int> err{-1};
        std::thread t = split_head(err, g);
        GStore upper;
        auto q = next_holder_split2(upper);
        if (!q.empty()) answer_header2(q, upper);
        t.join();
        let_notice_ops = was;
        EXPECT_EQ(err, ERR_NODE_FAILED);
        EXPECT_TRUE(next2(42, 300).empty()) << "the seal was ended";
    }
    // Node 2's next request is the end of the seal on the head part's copy sto; answered.
    void expect_unseal2(uint32_t sto) {
        auto q = next2(42);
        ASSERT_FALSE(q.empty()) << "no end of the seal";
        ASSERT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_SEAL_BTLET);
        auto p = payload(q);
        ASSERT_EQ(p.size(), 13u);
        EXPECT_EQ(get_u32le(&p[0]), sto);
        EXPECT_EQ(get_u32le(&p[4]), head);
        EXPECT_EQ(p[12], 0);
        answer2(q, Bytes().u4(0).b);
    }
    // A split request's payload as node 2 writes it.
    Bytes split_request(uint32_t gsto, uint32_t split, int k = 1, std::vector<uint8_t> types = {KEY_TYPE}) {
        Bytes b;
        b.u4(1).u4(77).u4(5).u4(0).u4(head).u4(gsto).u4(split).u4(1).u4(uint32_t(k));
        return b.data(types.data(), types.size());
    }
};

// ---- the inserting node

TEST_F(IdxSplit, AnInsertThatFillsAPartHasItsGroupMasterSplitItAndGoesOn) {
    masters[0] = MasterPair{2, 0};  // node 2 is the group master
    constexpr int N = 90000;
    std::atomic<bool> done{false};
    std::atomic<int> err{-1};
    std::thread ins([&] {
        err = on_thread([&] {
            SessionTrans st;
            fill(N);
        });
        done = true;
    });
    int splits = 0;
    while (!done) {
        auto q = next2(42, 200);
        if (q.empty()) continue;
        auto p = payload(q);
        // nine i32, then the key types counted
        if (get_u16le(&q[MSG_OFF_CODE]) != RFC_SYS_SPLIT_BTLET || p.size() != 36u + 2 + 1) {
            ADD_FAILURE() << "code " << get_u16le(&q[MSG_OFF_CODE]) << ", " << p.size() << " bytes";
            answer2(q, {}, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            continue;
        }
        std::vector<uint32_t> f;
        for (int i = 0; i < 9; i++) f.push_back(get_u32le(&p[size_t(4 * i)]));
        EXPECT_EQ(f[0], 1u);
        EXPECT_EQ(f[1], 77u);
        EXPECT_EQ(f[2], 5u);
        EXPECT_EQ(f[3], 0u);
        EXPECT_EQ(f[4], head);
        GStore full = record(f[5]);
        EXPECT_EQ(f[6], gsto_split(full));
        EXPECT_EQ(f[7], 1u);
        EXPECT_EQ(f[8], 1u);
        EXPECT_EQ(get_u16le(&p[36]), 1);
        EXPECT_EQ(p[38], KEY_TYPE);
        // node 2's work, on the storage both nodes share here, as the group master it is;
        // the inserting thread reads the pair meanwhile, so the master changes field-wise
        masters[0].master = 1;
        struct Back {
            ~Back() { masters[0].master = 2; }
        } back;
        try {
            sys_split_btlet(int(f[0]), int(f[1]), int(f[2]), int(f[3]), f[4], f[5], f[6], int(f[7]), int(f[8]),
                            BT_TYPES);
        } catch (OMEx& e) {
            ADD_FAILURE() << "split " << e.level << "/" << e.number << " " << _curr_thd->err_text;
            clear_error_slot();
            answer2(q, {}, e.level, e.number);
            continue;
        }
        splits++;
        answer2(q, {});
    }
    ins.join();
    EXPECT_EQ(err, 0);
    ASSERT_GE(splits, 1);
    EXPECT_EQ(slots[0].count, splits + 1);
    EXPECT_EQ(all_ids(), ids(1, N));
    // the chain links the parts in directory order
    auto g = dir_gstos();
    for (size_t i = 0; i + 1 < g.size(); i++) EXPECT_EQ(record(g[i]).NEXT_NO, g[i + 1]);
}

// An index-organised let filled past full on this node, the group master: the split
// renews the let's record with a fresh store for the lower keys and links a new record
// for the upper ones; every row is read back once, in key order, and both lets go on
// taking rows.
uint64_t iot_rid_counter = 0;
TEST_F(IdxSplit, AFullIndexOrganisedLetSplitsAtItsGroupMasterAndKeepsEveryRow) {
    iot_rid_counter = 0;
    auto saved_alloc = iot_alloc_rec_id;
    iot_alloc_rec_id = [] { return ++iot_rid_counter; };
    struct Back {
        uint64_t (*f)();
        ~Back() { iot_alloc_rec_id = f; }
    } back{saved_alloc};
    GStore full = record(head);
    Store* st = get_store(full.STORE_NO[gsto_major_slot(full)]);
    ASSERT_NE(st, nullptr);
    st->HOT_BLK_NO = -1;
    st->ROOT_BLK_NO = -1;
    std::string pad(600, 'p');
    auto row_of = [&](int k) {
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
        r->kind = 1003;
        r->n_cols = 2;
        var_set_i8(&r->cols[0], 0);
        r->cols[0].len_word = VAR_NOTNULL | 4;
        r->cols[0].val.i4 = k;
        var_set_bytes(&r->cols[1], pad.data(), uint32_t(pad.size()));
        return make_iot_row(curr_mem(), r);
    };
    int n = 0;
    {
        SessionTrans t;
        for (int rc = 0; rc == 0;) {
            ROWID id{};
            rc = insert_iot_row(st, row_of(n + 1), BT_TYPES, 1, id, IOT_F_NO_UNDO);
            if (rc == 0) n++;
            else ASSERT_EQ(rc, ERR_DISK_SPACE);
        }
    }
    ASSERT_GT(n, 100);
    try {
        SessionTrans t;
        sys_split_iotlet(1, 77, 5, 0, head, head, gsto_split(full), 1, 1, BT_TYPES);
    } catch (OMEx& e) {
        FAIL() << "split " << e.level << "/" << e.number << " " << _curr_thd->err_text;
    }
    auto g = dir_gstos();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], head);
    EXPECT_EQ(record(head).NEXT_NO, g[1]);
    EXPECT_NE(record(head).STORE_NO[0], full.STORE_NO[0]);
    EXPECT_EQ(gsto_split(record(head)), (gsto_split(full) + 1) & 15);
    // the rows of both lets, in key order (this fixture keeps no undo log: none is written)
    std::vector<int> keys;
    std::vector<int> per;
    for (uint32_t x : g) {
        GStore r = record(x);
        Store* s = get_store(r.STORE_NO[gsto_major_slot(r)]);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(iotlet_check(s, BT_TYPES, 1), 0);
        IotRowWalk walk;
        int c = 0;
        OMVar img{};
        SessionTrans t;
        while (next_visible_iot_row(s, walk, &img)) {
            const uint8_t* p = static_cast<const uint8_t*>(var_data(&img));
            const uint8_t* d;
            int cl;
            ASSERT_EQ(srow_get_col(reinterpret_cast<const SRow*>(p + 24), int(var_len(&img)) - 24, 0, &d, &cl), 1);
            int32_t k;
            memcpy(&k, d, 4);
            keys.push_back(k);
            var_clear(&img);
            c++;
        }
        per.push_back(c);
        // the let takes rows again
        ROWID id{};
        EXPECT_EQ(insert_iot_row(s, row_of(n + 100 + int(x)), BT_TYPES, 1, id, IOT_F_NO_UNDO), 0);
    }
    std::vector<int> want;
    for (int i = 1; i <= n; i++) want.push_back(i);
    EXPECT_EQ(keys, want);
    EXPECT_LE(std::abs(per[0] - per[1]), 1);
}

TEST_F(IdxSplit, AGroupMasterThatDiesLeavesTheFullPartWholeAndUsable) {
    masters[0] = MasterPair{2, 0};
    constexpr int N = 90000;
    std::atomic<int> inserted{0};
    std::atomic<bool> done{false};
    std::atomic<int> err{-1};
    std::thread ins([&] {
        err = on_thread([&] {
            SessionTrans st;
            for (int i = 1; i <= N; i++) {
                insert_btidx(&idx, irec(i), rid(i), false);
                inserted = i;
            }
        });
        done = true;
    });
    auto q = next2(42, 60000);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_SYS_SPLIT_BTLET);
    clu_nodes[2].state = NODE_STATE_DYING;
    rfc_on_node_dead(2);
    ins.join();
    EXPECT_EQ(err, ERR_NODE_FAILED);
    int n = inserted;
    ASSERT_GT(n, 0);
    // the part holds every row that went in
    EXPECT_EQ(slots[0].count, 1);
    EXPECT_EQ(record(head).NEXT_NO, 0u);
    EXPECT_EQ(all_ids(), ids(1, n));
    // once this node serves the group the same row goes in after a split
    masters[0] = MasterPair{1, 0};
    EXPECT_EQ(on_thread([&] {
                  SessionTrans st;
                  insert_btidx(&idx, irec(n + 1), rid(n + 1), false);
              }),
              0);
    EXPECT_EQ(slots[0].count, 2);
    EXPECT_EQ(all_ids(), ids(1, n + 1));
}

// ---- the group master

TEST_F(IdxSplit, NodeTwoHasThisGroupMasterSplitAPartAndASecondRequestFindsItDone) {
    fill(3000);
    GStore before = record(head);
    auto r = ask(RFC_SYS_SPLIT_BTLET, split_request(head, gsto_split(before)));
    ASSERT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
    ASSERT_EQ(slots[0].count, 2);
    auto g = dir_gstos();
    GStore old = record(head), fresh = record(g[1]);
    EXPECT_EQ(gsto_split(old), (gsto_split(before) + 1) & 15);
    EXPECT_EQ(old.NEXT_NO, g[1]);
    EXPECT_EQ(fresh.NEXT_NO, 0u);
    EXPECT_NE(old.STORE_NO[0], before.STORE_NO[0]);  // fresh copies
    EXPECT_EQ(all_ids(), ids(1, 3000));
    // a request that raced the first one saw the old split number: answered, no split
    r = ask(RFC_SYS_SPLIT_BTLET, split_request(head, gsto_split(before)));
    EXPECT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
    EXPECT_EQ(slots[0].count, 2);
    EXPECT_EQ(record(head).NEXT_NO, g[1]);
    EXPECT_EQ(all_ids(), ids(1, 3000));
}

TEST_F(IdxSplit, MalformedOrMisdirectedSplitRequestsChangeNothing) {
    fill(500);
    uint32_t split = gsto_split(record(head));
    struct Case {
        const char* what;
        Bytes req;
        int master;
    } cases[] = {
        {"key types not the key count", split_request(head, split, 2, {KEY_TYPE}), 1},
        {"an unknown key type", split_request(head, split, 1, {0x7F}), 1},
        {"this node is not the group master", split_request(head, split), 2},
        {"no global store", split_request(0, split), 1},
    };
    for (auto& c : cases) {
        masters[0] = MasterPair{c.master, 0};
        auto r = ask(RFC_SYS_SPLIT_BTLET, c.req);
        EXPECT_EQ(err_of(r), ERR_RPC_PARAM_BAD) << c.what;
        EXPECT_EQ(slots[0].count, 1) << c.what;
        EXPECT_EQ(gsto_split(record(head)), split) << c.what;
    }
    EXPECT_EQ(all_ids(), ids(1, 500));
}

TEST_F(IdxSplit, ASplitIsRegisteredWithALiveBackupAndUnregisteredOnceSaved) {
    mirror_nid = 2;
    masters[0] = MasterPair{1, 2};
    fill(2000);
    GStore before = record(head);
    std::atomic<int> err{-1};
    std::thread t = split_head(err, before);
    auto q = next2(42);
    ASSERT_FALSE(q.empty());
    ASSERT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_REG_SPLIT_BTLET);
    auto p = payload(q);
    EXPECT_EQ(get_u32le(&p[0]), 1u);
    EXPECT_EQ(get_u32le(&p[4]), 77u);
    EXPECT_EQ(get_u32le(&p[8]), 5u);
    EXPECT_EQ(get_u32le(&p[12]), 0u);
    EXPECT_EQ(get_u32le(&p[16]), head);
    int H = get_u16le(&p[20]);
    ASSERT_EQ(p.size(), size_t(174 + H));
    EXPECT_EQ(int16_t(get_u16le(&p[22 + 4])), H);  // the header's own length
    EXPECT_EQ(get_u16le(&p[size_t(22 + H)]), GSTORE_LEN);
    GStore lower, upper;
    memcpy(&lower, &p[size_t(24 + H)], GSTORE_LEN);
    EXPECT_EQ(get_u16le(&p[size_t(96 + H)]), GSTORE_LEN);
    memcpy(&upper, &p[size_t(98 + H)], GSTORE_LEN);
    EXPECT_EQ(lower.GSTO_NO, head);
    EXPECT_EQ(lower.NEXT_NO, upper.GSTO_NO);
    EXPECT_EQ(get_u32le(&p[22]), upper.GSTO_NO);  // the header names the new part
    uint32_t id = get_u32le(&p[size_t(170 + H)]);
    EXPECT_NE(id, 0u);
    // nothing is saved before the backup has it
    EXPECT_EQ(record(head).NEXT_NO, 0u);
    answer2(q, {});
    auto u = next2(42);
    ASSERT_FALSE(u.empty());
    EXPECT_EQ(get_u16le(&u[MSG_OFF_CODE]), RFC_UNREG_SYS_OPER);
    EXPECT_EQ(get_u32le(&payload(u)[0]), id);
    // both records are saved by then
    EXPECT_EQ(record(head).NEXT_NO, upper.GSTO_NO);
    answer2(u, {});
    t.join();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(slots[0].count, 2);
    EXPECT_EQ(all_ids(), ids(1, 2000));
}

TEST_F(IdxSplit, ABackupThatFailsTheRegistrationStopsTheSplitBeforeAnythingIsSaved) {
    mirror_nid = 2;
    masters[0] = MasterPair{1, 2};
    fill(2000);
    GStore before = record(head);
    uint32_t first_free = cache_get_gstore(gsto_group(head, gstore_group_num()), 0)->NEXT_NO;
    std::atomic<int> err{-1};
    std::thread t = split_head(err, before);
    auto q = next2(42);
    ASSERT_FALSE(q.empty());
    ASSERT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_REG_SPLIT_BTLET);
    answer2(q, {}, ERR_LVL_ERROR, ERR_NODE_FAILED);
    t.join();
    EXPECT_EQ(err, ERR_NODE_FAILED);
    // the old part as it was; the new part's record free again; nobody told
    GStore after = record(head);
    EXPECT_EQ(after.NEXT_NO, 0u);
    EXPECT_EQ(after.STORE_NO[0], before.STORE_NO[0]);
    EXPECT_EQ(gsto_split(after), gsto_split(before));
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(first_free)));
    EXPECT_EQ(slots[0].count, 1);
    EXPECT_EQ(all_ids(), ids(1, 2000));
    EXPECT_TRUE(next2(42, 300).empty());
}

TEST_F(IdxSplit, AHolderOnAnotherNodeIsAskedWithTheLayoutItReadsAndItsHeaderIsUsed) {
    fill(500);
    // the part's major copy is on node 2
    const GStore g = held_on_node2(head);
    std::atomic<int> err{-1};
    std::thread t = split_head(err, g);
    auto q = next2(42);
    ASSERT_FALSE(q.empty());
    ASSERT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_SPLIT_BTLET);
    auto p = payload(q);
    ASSERT_EQ(p.size(), 159u);
    EXPECT_EQ(get_u32le(&p[4]), g.STORE_NO[0]);
    GStore lower, upper;
    memcpy(&lower, &p[8], GSTORE_LEN);
    memcpy(&upper, &p[80], GSTORE_LEN);
    EXPECT_EQ(lower.GSTO_NO, head);
    EXPECT_EQ(gsto_split(lower), (gsto_split(g) + 1) & 15);
    EXPECT_NE(upper.GSTO_NO, head);
    EXPECT_EQ(get_u32le(&p[152]), 1u);
    EXPECT_EQ(get_u16le(&p[156]), 1);
    EXPECT_EQ(p[158], KEY_TYPE);
    answer_header2(q, upper);
    // once the old copy is queued for its drop, the holder is told to end its seal
    expect_unseal2(g.STORE_NO[0]);
    t.join();
    EXPECT_EQ(err, 0);
    ASSERT_EQ(slots[0].count, 2);
    EXPECT_EQ(dir_gstos()[1], upper.GSTO_NO);
    const uint8_t* b = slots[0].dir[1]->bytes;
    int32_t low = 0;
    memcpy(&low, b + int16_t(b[6] | b[7] << 8), 4);
    EXPECT_EQ(low, 250);
    EXPECT_EQ(record(head).NEXT_NO, upper.GSTO_NO);
}

TEST_F(IdxSplit, AHolderSplitsItsPartWhenItsGroupMasterAsksAndOnlyThen) {
    fill(3000);
    // the two records the group master makes: the part's, renewed with fresh copies, and
    // the new part's
    GStore rec = record(head), lower = rec, upper{};
    lower.kind = uint8_t((lower.kind & 0x0F) | (((gsto_split(rec) + 1) & 15) << 4));
    sys_create_gstore_copys(lower, 1, gsto_type(rec));
    sys_create_gstore(1, uint64_t(1) << 32 | 77, head, 1, gsto_type(rec), &upper, rec.ENCRY_ID, 0);
    auto req = Bytes()
                   .u4(0)
                   .u4(rec.STORE_NO[0])
                   .raw(&lower, GSTORE_LEN)
                   .raw(&upper, GSTORE_LEN)
                   .u4(1)
                   .data(BT_TYPES, 1);
    // node 2 is not the group master: refused, nothing read or written
    auto r = ask(RFC_SPLIT_BTLET, req);
    EXPECT_EQ(err_of(r), ERR_RPC_PARAM_BAD);
    masters[0] = MasterPair{2, 0};
    r = ask(RFC_SPLIT_BTLET, req);
    ASSERT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
    auto p = payload(r);
    int L = int(get_u32le(&p[0]));
    ASSERT_GT(L, 0);
    ASSERT_EQ(p.size(), size_t(4 + 2 + L));
    EXPECT_EQ(get_u16le(&p[4]), L);
    EXPECT_EQ(get_u32le(&p[6]), upper.GSTO_NO);
    // the rows are in the two new stores, the lower half first
    auto rows_of = [&](const GStore& g) {
        KeyBuf l = make_key({lo()}), h = make_key({hi()});
        XVector1K<long long> out;
        btlet_get_rowposs(get_store(g.STORE_NO[0]), l.k(), h.k(), 1, nullptr, out);
        return to_vec(out);
    };
    auto a = rows_of(lower), b = rows_of(upper);
    EXPECT_EQ(a.size(), 1500u);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, ids(1, 3000));
    // the old copy, whose rows moved, takes no row or delete until its master ends the seal
    Store* old = get_store(rec.STORE_NO[0]);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(btlet_insert(old, lrow(rid(5000), {5000}), BT_TYPES, 1), ERR_NOT_MAJOR_COPY);
    EXPECT_EQ(btlet_delete(old, lrow(rid(7), {7}), BT_TYPES, 1), ERR_NOT_MAJOR_COPY);
    r = ask(RFC_SEAL_BTLET, Bytes().u4(rec.STORE_NO[0]).u4(head).u4(1).u1(0));
    EXPECT_EQ(err_of(r), 0);
    EXPECT_EQ(btlet_insert(old, lrow(rid(5000), {5000}), BT_TYPES, 1), 0);
}

// A bitmap part this node holds, split for its group master on node 2: the old copy, its
// entries moved, takes no bit set or clear until node 2 ends the seal, and a seal whose
// master died lapses (the master can no longer finish the split).
TEST_F(IdxSplit, AHolderSealsTheBitmapPartItMovedUntilItsGroupMasterEndsTheSealOrDies) {
    idx.kind = INDEX_BITMAP;
    const uint32_t bh = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0);
    ASSERT_TRUE(open_bmpidx_parti(&idx, 0, bh));
    for (int k = 1; k <= 200; k++) insert_bmpidx(&idx, irec(k), (long long)k * 64);
    const GStore rec = record(bh);
    Store* old = get_store(rec.STORE_NO[0]);
    ASSERT_NE(old, nullptr);
    auto put = [&](int k, long long pos) {
        return bmplet_insert(old, make_bmp_irow(&idx, irec(k), pos, curr_mem()), BT_TYPES, 1);
    };
    auto clear = [&](int k, long long pos) {
        return bmplet_delete(old, make_bmp_irow(&idx, irec(k), pos, curr_mem()), BT_TYPES, 1);
    };
    masters[0] = MasterPair{2, 0};
    for (bool by_death : {false, true}) {
        GStore lower = rec, upper{};
        lower.kind = uint8_t((lower.kind & 0x0F) | (((gsto_split(rec) + 1) & 15) << 4));
        sys_create_gstore_copys(lower, 1, gsto_type(rec));
        sys_create_gstore(1, uint64_t(1) << 32 | 77, bh, 1, gsto_type(rec), &upper, rec.ENCRY_ID, 0);
        auto r = ask(RFC_SPLIT_BMPLET, Bytes()
                                           .u4(rec.STORE_NO[0])
                                           .raw(&lower, GSTORE_LEN)
                                           .raw(&upper, GSTORE_LEN)
                                           .u4(1)
                                           .data(BT_TYPES, 1)
                                           .u4(0));
        ASSERT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
        EXPECT_EQ(put(300, 300 * 64), ERR_NOT_MAJOR_COPY) << by_death;
        EXPECT_EQ(clear(7, 7 * 64), ERR_NOT_MAJOR_COPY) << by_death;
        if (by_death) {
            clu_nodes[2].state = NODE_STATE_DEAD;
        } else {
            r = ask(RFC_SEAL_BTLET, Bytes().u4(rec.STORE_NO[0]).u4(bh).u4(1).u1(0));
            EXPECT_EQ(err_of(r), 0);
        }
        EXPECT_EQ(put(300 + by_death, (300 + by_death) * 64), 0) << by_death;
        EXPECT_EQ(clear(7 + by_death, (7 + by_death) * 64), 0) << by_death;
        clu_nodes[2].state = NODE_STATE_ALIVE;
    }
}

// A holder on node 2 whose split fails after its move may have sealed the old copy: an
// error above the error level passes on at once, and a failed try whose record, read
// again, names no major copy gives the split up; both end the seal (and the second frees
// the new part's record), as every road that gives the split up does.
TEST_F(IdxSplit, ASplitGivenUpAfterAHoldersFailedMoveEndsTheSealTheMoveMayHavePut) {
    fill(500);
    const GStore g = held_on_node2(head);
    struct Case {
        int level, number;  // node 2's error
        bool no_major;      // the record names no major copy once the error is in
        int ends_with;
    } cases[] = {
        {ERR_LVL_ABORT, ERR_SBLK_ERROR, false, ERR_SBLK_ERROR},
        {ERR_LVL_SYSEX, ERR_SBLK_ERROR, false, ERR_SBLK_ERROR},
        {ERR_LVL_ERROR, ERR_NODE_FAILED, true, ERR_STORE_SWITCHING},
    };
    for (const Case& c : cases) {
        std::atomic<int> err{-1};
        std::thread t = split_head(err, g);
        GStore upper;
        auto q = next_holder_split2(upper);
        ASSERT_FALSE(q.empty());
        if (c.no_major) {
            GStore r = record(head);
            gsto_set_state(r, 0, GSTA_BAD);
            r.LSN++;
            sys_save_gstore(r, true);
        }
        answer2(q, {}, c.level, c.number);
        expect_unseal2(g.STORE_NO[0]);
        t.join();
        EXPECT_EQ(err, c.ends_with) << c.level;
        EXPECT_FALSE(let_split_seal_stands(2, g.STORE_NO[0], head));
        EXPECT_EQ(record(head).STORE_NO[0], g.STORE_NO[0]);
        EXPECT_EQ(record(head).NEXT_NO, 0u);
        if (c.no_major) {
            EXPECT_FALSE(gsto_in_use(*cache_get_gstore(upper.GSTO_NO)));
        }
    }
}

// The group master stands by the seal a holder's move put on the old copy from before it
// asks for the move until it ends the seal, and says so to the holder that asks (op 4 of
// the seal call): a given-up split whose end of the seal was lost (the fault point) is no
// longer stood by, so the holder may end the seal.
TEST_F(IdxSplit, AGroupMasterTellsAHolderWhoseEndOfTheSealWasLostThatNoSplitStandsByIt) {
    mirror_nid = 2;
    masters[0] = MasterPair{1, 2};
    fill(500);
    const GStore g = held_on_node2(head);
    const uint32_t sto = g.STORE_NO[0];
    auto asked = [&](uint32_t s) {
        auto r = ask(RFC_SEAL_BTLET, Bytes().u4(s).u4(head).u4(1).u1(4));
        EXPECT_EQ(err_of(r), 0);
        return r.empty() || err_of(r) ? -1 : i4_of(r);
    };
    // the point goes off however the test ends, or later tests would lose their ends
    struct FaultOn {
        FaultOn() {
            setenv("SV_FAULTS", "cluster.idxsplit.unseal_lost:error", 1);
            init_fault_points();
        }
        ~FaultOn() {
            unsetenv("SV_FAULTS");
            init_fault_points();
        }
    };
    std::optional<FaultOn> fault{std::in_place};
    std::atomic<int> err{-1};
    std::thread t = split_head(err, g);
    GStore upper;
    auto q = next_holder_split2(upper);
    ASSERT_FALSE(q.empty());
    // while the move is asked, its seal stands; no other copy's does
    EXPECT_EQ(asked(sto), LET_SEALED);
    EXPECT_EQ(asked(sto + 1), LET_SEAL_LIVE);
    answer_header2(q, upper);
    q = next2(42);
    ASSERT_FALSE(q.empty());
    ASSERT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_REG_SPLIT_BTLET);
    EXPECT_EQ(asked(sto), LET_SEALED);
    // the backup fails the registration: the split is given up, its end of the seal lost
    answer2(q, {}, ERR_LVL_ERROR, ERR_NODE_FAILED);
    t.join();
    fault.reset();
    EXPECT_EQ(err, ERR_NODE_FAILED);
    EXPECT_TRUE(next2(42, 300).empty());
    EXPECT_EQ(asked(sto), LET_SEAL_LIVE);
    EXPECT_EQ(record(head).NEXT_NO, 0u);
}

// A split that stops once its notices went out (one of them failed) does not end the seal:
// the directories that heard it write into the new parts, and the old copy must take
// nothing the drop would lose. It stands by the seal while this node lives.
TEST_F(IdxSplit, ASplitThatStopsAfterItsNoticesKeepsStandingByTheSeal) {
    fill(500);
    const GStore g = held_on_node2(head);
    LetNoticeOps failing = *let_notice_ops;
    failing.split_let = [](int, int, int, int, int, uint32_t, void*, GStore&, GStore&) -> int {
        om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        return 0;
    };
    split_head_stopping_at_notices(g, failing);
    EXPECT_TRUE(let_split_seal_stands(2, g.STORE_NO[0], head));
    auto r = ask(RFC_SEAL_BTLET, Bytes().u4(g.STORE_NO[0]).u4(head).u4(1).u1(4));
    EXPECT_EQ(i4_of(r), LET_SEALED);
}

// A split that stops after its notices, one of which renewed this node's record of the let
// (it names the new parts), and before its saves: the saved chain still leads to the old
// copy, the major one, so the seal stands while this node lives, past its next split too.
TEST_F(IdxSplit, ASplitThatStopsBeforeItsSavesKeepsStandingByTheSealPastTheNextSplit) {
    fill(500);
    const GStore g = held_on_node2(head);
    static const LetNoticeOps* heard;
    heard = let_notice_ops;
    LetNoticeOps failing = *let_notice_ops;
    failing.split_let = [](int kind, int db, int table, int index, int slot, uint32_t gsto, void* h, GStore& lower,
                           GStore& upper) -> int {
        heard->split_let(kind, db, table, index, slot, gsto, h, lower, upper);
        om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        return 0;
    };
    split_head_stopping_at_notices(g, failing);
    GStore now{};
    ASSERT_TRUE(lock_cache_get_gstore(head, now));
    ASSERT_NE(now.STORE_NO[0], g.STORE_NO[0]) << "the notice did not renew this node's record";
    // another split run here, of the let as this node's record now has it
    std::atomic<int> err2{-1};
    std::thread t2 = split_head(err2, now);
    for (auto q2 = next2(42, 500); !q2.empty(); q2 = next2(42, 500)) answer2(q2, {}, ERR_LVL_ERROR, ERR_NODE_FAILED);
    t2.join();
    EXPECT_TRUE(let_split_seal_stands(2, g.STORE_NO[0], head));
    auto r = ask(RFC_SEAL_BTLET, Bytes().u4(g.STORE_NO[0]).u4(head).u4(1).u1(4));
    EXPECT_EQ(i4_of(r), LET_SEALED);
}

// This node holds a part its group master on node 2 split: once the seal is old enough the
// holder asks node 2 whether the split still stands by it, and ends it only on a plain no
// and only when the copy was not sealed again meanwhile. A merge's seal is never asked of;
// a seal for this node is asked of this node's own splits.
TEST_F(IdxSplit, AHolderEndsASplitsSealOnlyWhenItsSealerSaysNoSplitStandsByIt) {
    fill(3000);
    GStore rec = record(head), lower = rec, upper{};
    lower.kind = uint8_t((lower.kind & 0x0F) | (((gsto_split(rec) + 1) & 15) << 4));
    sys_create_gstore_copys(lower, 1, gsto_type(rec));
    sys_create_gstore(1, uint64_t(1) << 32 | 77, head, 1, gsto_type(rec), &upper, rec.ENCRY_ID, 0);
    masters[0] = MasterPair{2, 0};
    auto r = ask(RFC_SPLIT_BTLET, Bytes()
                                      .u4(0)
                                      .u4(rec.STORE_NO[0])
                                      .raw(&lower, GSTORE_LEN)
                                      .raw(&upper, GSTORE_LEN)
                                      .u4(1)
                                      .data(BT_TYPES, 1));
    ASSERT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
    Store* old = get_store(rec.STORE_NO[0]);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(btlet_moved(old));
    struct Case {
        const char* what;
        int level, answer;       // node 2's error level (0: none) or answer
        bool sealed_again;       // the copy sealed again before the answer
        bool ends;
    } cases[] = {
        {"stands", 0, LET_SEALED, false, false},
        {"an older sealer refuses the question", ERR_LVL_ERROR, 0, false, false},
        {"no, after the copy was sealed again", 0, LET_SEAL_LIVE, true, false},
        {"no", 0, LET_SEAL_LIVE, false, true},
    };
    for (const Case& c : cases) {
        std::atomic<int> err{-1};
        std::thread t([&] { err = on_thread([] { btlet_check_split_seals(0); }); });
        auto q = next2(42);
        ASSERT_FALSE(q.empty()) << c.what;
        ASSERT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_SEAL_BTLET);
        auto p = payload(q);
        ASSERT_EQ(p.size(), 13u);
        EXPECT_EQ(get_u32le(&p[0]), rec.STORE_NO[0]);
        EXPECT_EQ(get_u32le(&p[4]), head);
        EXPECT_EQ(p[12], 4);
        if (c.sealed_again) btlet_seal_moved(old, 2);
        if (c.level) answer2(q, {}, c.level, ERR_RPC_PARAM_BAD);
        else answer2(q, Bytes().u4(uint32_t(c.answer)).b);
        t.join();
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(btlet_moved(old), !c.ends) << c.what;
    }
    EXPECT_EQ(btlet_insert(old, lrow(rid(5000), {5000}), BT_TYPES, 1), 0);
    // a merge's seal is the merge's to end: not asked of
    btlet_seal_moved(old, 2, false);
    EXPECT_EQ(on_thread([] { btlet_check_split_seals(0); }), 0);
    EXPECT_TRUE(next2(42, 300).empty());
    EXPECT_TRUE(btlet_moved(old));
    // one for this node, which no split here stands by, ends without a call; a young one
    // waits for its age
    btlet_seal_moved(old, 1);
    btlet_check_split_seals(60000);
    EXPECT_TRUE(btlet_moved(old));
    btlet_check_split_seals(0);
    EXPECT_FALSE(btlet_moved(old));
    EXPECT_TRUE(next2(42, 300).empty());
}

// ---- parts appended by an index build

TEST_F(IdxSplit, ABuildAnnouncesAnAppendedPartThroughItsGroupMasterOnlyWithTheNoticeFlag) {
    uint32_t extra = append_gstore(head, head, nullptr);
    Btlet* h = make_btlet(lrow(-1, {400}), extra, 1);
    int L = btlet_len(h);
    masters[0] = MasterPair{2, 0};
    // without the index's notice flag nothing is sent
    EXPECT_EQ(on_thread([&] { idxlet_announce_append(LET_BTREE, false, 1, 77, 5, 0, extra, h); }), 0);
    EXPECT_TRUE(next2(42, 300).empty());
    // the group master on node 2 gets the append request
    EXPECT_EQ(exchange([&] { idxlet_announce_append(LET_BTREE, true, 1, 77, 5, 0, extra, h); },
                       RFC_SYS_APPEND_BTLET, Bytes().u4(1).u4(77).u4(5).u4(0).u4(extra).data(h, size_t(L)).b, {}),
              0);
    EXPECT_EQ(slots[0].count, 1);
    // node 2 asks this node, the group master, which tells the open index
    masters[0] = MasterPair{1, 0};
    auto r = ask(RFC_SYS_APPEND_BTLET, Bytes().u4(1).u4(77).u4(5).u4(0).u4(extra).data(h, size_t(L)));
    EXPECT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
    ASSERT_EQ(slots[0].count, 2);
    EXPECT_EQ(btlet_gsto(slots[0].dir[1]), extra);
}

// ---- the backup master and the one-node notices

TEST_F(IdxSplit, TheBackupKeepsARegisteredSplitFromItsPartnerOnly) {
    fill(10);
    GStore a = record(head), b = a;
    b.LSN++;
    auto reg = [&](uint32_t id) {
        Btlet* h = make_btlet(make_btlrow(-1, nullptr, nullptr, 0), head, 0);
        int L = btlet_len(h);
        return ask(RFC_REG_SPLIT_BTLET, Bytes()
                                            .u4(1)
                                            .u4(77)
                                            .u4(5)
                                            .u4(0)
                                            .u4(head)
                                            .data(h, size_t(L))
                                            .data(&a, GSTORE_LEN)
                                            .data(&b, GSTORE_LEN)
                                            .u4(id));
    };
    int before = sys_op_count();
    masters[0] = MasterPair{3, 1};  // node 2 is not this node's partner
    EXPECT_EQ(err_of(reg(71)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(sys_op_count(), before);
    masters[0] = MasterPair{2, 1};
    auto r = reg(72);
    EXPECT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
    EXPECT_EQ(sys_op_count(), before + 1);
    r = ask(RFC_UNREG_SYS_OPER, Bytes().u4(72));
    EXPECT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
    EXPECT_EQ(sys_op_count(), before);
}

TEST_F(IdxSplit, OneNodeNoticesForAnUncachedTableAreAnsweredAndBadHeadersRefused) {
    uint32_t extra = append_gstore(head, head, nullptr);
    Btlet* h = make_btlet(make_btlrow(-1, nullptr, nullptr, 0), extra, 0);
    int L = btlet_len(h);
    // a table this node has not cached: answered, nothing changes
    auto r = ask(RFC_NOTIFY_BTLET_APPEND, Bytes().u4(1).u4(78).u4(5).u4(0).data(h, size_t(L)));
    EXPECT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
    EXPECT_EQ(slots[0].count, 1);
    // a header whose own length disagrees with its count is refused
    std::vector<uint8_t> bad(reinterpret_cast<uint8_t*>(h), reinterpret_cast<uint8_t*>(h) + L);
    bad.push_back(0);
    r = ask(RFC_NOTIFY_BTLET_APPEND, Bytes().u4(1).u4(77).u4(5).u4(0).data(bad.data(), bad.size()));
    EXPECT_EQ(err_of(r), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(slots[0].count, 1);
}

}  // namespace

namespace {

// ---- the other let kinds' request layouts, as their senders write them

TEST_F(IdxSplit, EachLetKindsRequestsCarryTheirFieldsInTheirOwnOrder) {
    const int32_t vals[8] = {11, 12, 13, 14, 15, 16, 17, 2};
    Bytes eight;
    for (int32_t v : vals) eight.u4(uint32_t(v));
    GStore lower{}, upper{};
    lower.GSTO_NO = 301;
    upper.GSTO_NO = 302;
    uint8_t types[1] = {KEY_TYPE};
    // 6-byte headers: u32 global store, i16 length (a word of length 0 for full text)
    Bytes bmp_head = Bytes().u4(302).u2(6), ft_head = Bytes().u4(302).u2(0);
    // the header a holder split answered: read and freed on the sending thread, whose
    // memory it came from
    bool got = false;
    uint32_t got_gsto = 0;
    auto keep = [&](void* h) {
        if (!h) return;
        got = true;
        got_gsto = get_u32le(static_cast<uint8_t*>(h));
        mc_free(h);
    };
    struct Case {
        const char* what;
        std::function<void()> send;
        int code;
        Bytes want;
        Bytes reply;
        bool header;
    } cases[] = {
        {"R-tree split request: eight values in order", [&] { rfc_sys_split_let(LET_RTREE, 2, vals, nullptr, 0); },
         RFC_SYS_SPLIT_RTLET, eight, Bytes(), false},
        {"full-text split request", [&] { rfc_sys_split_let(LET_FULLTEXT, 2, vals, nullptr, 0); },
         RFC_SYS_SPLIT_FTLET, eight, Bytes(), false},
        {"bitmap split request: key count and types after the eight",
         [&] { rfc_sys_split_let(LET_BITMAP, 2, vals, types, 1); }, RFC_SYS_SPLIT_BMPLET,
         Bytes(eight).u4(1).data(types, 1), Bytes(), false},
        {"bitmap holder split: the character set last",
         [&] { keep(rfc_split_let(LET_BITMAP, 2, 9, lower, upper, 1, types)); }, RFC_SPLIT_BMPLET,
         Bytes().u4(9).raw(&lower, GSTORE_LEN).raw(&upper, GSTORE_LEN).u4(1).data(types, 1).u4(0),
         Bytes().data(bmp_head.b.data(), 6), true},
        {"full-text holder split: neither key types nor character set",
         [&] { keep(rfc_split_let(LET_FULLTEXT, 2, 9, lower, upper, 0, nullptr)); }, RFC_SPLIT_FTLET,
         Bytes().u4(9).raw(&lower, GSTORE_LEN).raw(&upper, GSTORE_LEN), Bytes().data(ft_head.b.data(), 6), true},
        {"B-tree holder split answering no header",
         [&] { keep(rfc_split_let(LET_BTREE, 2, 9, lower, upper, 1, types)); }, RFC_SPLIT_BTLET,
         Bytes().u4(0).u4(9).raw(&lower, GSTORE_LEN).raw(&upper, GSTORE_LEN).u4(1).data(types, 1), Bytes().u4(0),
         false},
    };
    for (auto& c : cases) {
        got = false;
        EXPECT_EQ(exchange(c.send, c.code, c.want.b, c.reply.b), 0) << c.what;
        EXPECT_EQ(got, c.header) << c.what;
        if (got) {
            EXPECT_EQ(got_gsto, 302u) << c.what;
        }
    }
    // a header whose own length disagrees with what came is refused
    EXPECT_EQ(exchange([&] { keep(rfc_split_let(LET_BITMAP, 2, 9, lower, upper, 1, types)); }, RFC_SPLIT_BMPLET,
                       Bytes().u4(9).raw(&lower, GSTORE_LEN).raw(&upper, GSTORE_LEN).u4(1).data(types, 1).u4(0).b,
                       Bytes().data(Bytes().u4(302).u2(9).b.data(), 6).b),
              ERR_RPC_PARAM_BAD);
}

// ---- index-organised lets across nodes

// The index's head let as an index-organised let filled until it answers full (rows of
// one int key and a 600-byte column, written without undo); the row count.
struct IotLetScope {
    uint64_t (*saved)() = iot_alloc_rec_id;
    IotLetScope() {
        iot_rid_counter = 0;
        iot_alloc_rec_id = [] { return ++iot_rid_counter; };
        install_iot_streams();
    }
    ~IotLetScope() {
        iot_alloc_rec_id = saved;
        iot_split_ops = &iot_split_ops_default;
    }
    static int fill(Store* st) {
        st->HOT_BLK_NO = -1;
        st->ROOT_BLK_NO = -1;
        std::string pad(600, 'p');
        int n = 0;
        SessionTrans t;
        for (int rc = 0; rc == 0;) {
            auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
            r->kind = 1003;
            r->n_cols = 2;
            var_set_i8(&r->cols[0], 0);
            r->cols[0].len_word = VAR_NOTNULL | 4;
            r->cols[0].val.i4 = n + 1;
            var_set_bytes(&r->cols[1], pad.data(), uint32_t(pad.size()));
            ROWID id{};
            rc = insert_iot_row(st, make_iot_row(curr_mem(), r), BT_TYPES, 1, id, IOT_F_NO_UNDO);
            if (rc == 0) n++;
            else EXPECT_EQ(rc, ERR_DISK_SPACE);
        }
        return n;
    }
};

// Node 2 has this node, the group master, split a full index-organised let (request 83);
// the holder is this node. A let whose group master is node 2 is asked there with the
// request's fields.
TEST_F(IdxSplit, IndexOrganisedSplitRequestsReachTheGroupMaster) {
    IotLetScope scope;
    GStore full = record(head);
    Store* st = get_store(full.STORE_NO[gsto_major_slot(full)]);
    ASSERT_NE(st, nullptr);
    int n = IotLetScope::fill(st);
    ASSERT_GT(n, 100);
    auto r = ask(RFC_SYS_SPLIT_IOTLET, split_request(head, gsto_split(full)));
    ASSERT_EQ(r[MSG_OFF_TYPE], 43) << err_of(r);
    auto g = dir_gstos();
    ASSERT_EQ(g.size(), 2u);
    int rows = 0;
    for (uint32_t x : g) {
        GStore rec = record(x);
        Store* s = get_store(rec.STORE_NO[gsto_major_slot(rec)]);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(iotlet_check(s, BT_TYPES, 1), 0);
        rows += int(iotlet_get_irow_num(s));
    }
    // every slot once; the lower let keeps the minimum row
    EXPECT_EQ(rows, n + 1);
    // a request that is not for a let of this group master's changes nothing
    masters[0] = MasterPair{2, 0};
    r = ask(RFC_SYS_SPLIT_IOTLET, split_request(g[1], gsto_split(record(g[1]))));
    EXPECT_EQ(err_of(r), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(dir_gstos().size(), 2u);
    // this node meets a full let whose group master is node 2: it asks node 2
    GStore last = record(g[1]);
    EXPECT_EQ(exchange([&] { iot_split_full_let(&idx, 0, g[1], gsto_split(last)); }, RFC_SYS_SPLIT_IOTLET,
                       split_request(g[1], gsto_split(last)).b, {}),
              0);
}

// Stand-in count pipes: every node is served by this process's handler unless down.
std::vector<int> count_asked;
std::set<int> count_down;
CountPipe* count_begin(int node, int svc) {
    count_asked.push_back(node);
    if (count_down.count(node)) return nullptr;
    return table_count_ops_default.begin(my_node_id, svc);
}

// The counts of an index-organised table take its lets on other nodes from those nodes,
// one exchange per node; a node that cannot answer adds nothing unless the count is
// strict.
TEST_F(IdxSplit, IndexOrganisedCountsTakeOtherNodesLetsFromThem) {
    IotLetScope scope;
    GStore full = record(head);
    Store* st = get_store(full.STORE_NO[gsto_major_slot(full)]);
    ASSERT_NE(st, nullptr);
    st->ROW_NUM = 42;
    std::vector<uint8_t> mem(sizeof(Table), 0);
    Table* t = reinterpret_cast<Table*>(mem.data());
    t->kind = TAB_IOT;
    t->iot_index = &idx;
    TableCountOps ops = table_count_ops_default;
    ops.begin = count_begin;
    table_count_ops = &ops;
    struct Back {
        ~Back() {
            table_count_ops = &table_count_ops_default;
            count_asked.clear();
            count_down.clear();
        }
    } back;
    struct Case {
        const char* what;
        int node;
        bool down, strict;
        long long rows;
        int error;
    } cases[] = {
        {"a let here", 1, false, false, 42, 0},
        {"a let on node 2", 2, false, false, 42, 0},
        {"node 2 not answering", 2, true, false, 0, 0},
        {"node 2 not answering a strict count", 2, true, true, 0, ERR_NODE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GStore rec = record(head);
        rec.NODE_ID[gsto_major_slot(rec)] = uint16_t(c.node);
        cache_set_gstore(rec);
        count_asked.clear();
        count_down.clear();
        if (c.down) count_down.insert(c.node);
        long long got = -1;
        int err = 0;
        try {
            got = iot_table_row_num(t, false, c.strict);
        } catch (const OMEx& e) {
            err = e.number;
        }
        EXPECT_EQ(err, c.error);
        if (!c.error) {
            EXPECT_EQ(got, c.rows);
        }
        EXPECT_EQ(count_asked, c.node == 1 ? std::vector<int>{} : std::vector<int>{c.node});
        unsigned long long changes = 0, rows = 0;
        iot_table_statis_info(t, changes, rows);
        EXPECT_EQ(rows, c.down ? 0u : 42u);
    }
    GStore rec = record(head);
    rec.NODE_ID[gsto_major_slot(rec)] = 1;
    cache_set_gstore(rec);
}

// Analysis reads an index-organised table's rows wherever its lets are held: a let whose
// major copy is on node 2 is walked there, its rows coming back over the let scan's
// stream as the same rows read here; without the streams the read is refused, never
// answered empty.
TEST_F(IdxSplit, IndexOrganisedRowsOfAnotherNodesLetAreReadThere) {
    IotLetScope scope;
    GStore full = record(head);
    Store* st = get_store(full.STORE_NO[gsto_major_slot(full)]);
    ASSERT_NE(st, nullptr);
    const int n = IotLetScope::fill(st);
    ASSERT_GT(n, 100);
    std::vector<uint8_t> mem(sizeof(Table), 0);
    Table* t = reinterpret_cast<Table*>(mem.data());
    t->kind = TAB_IOT;
    t->iot_index = &idx;
    auto read_rows = [&] {
        std::vector<std::vector<uint8_t>> rows;
        SessionTrans s;
        begin_trans(false, false);
        iot_each_row(
            t,
            [](const uint8_t* row, int len, void* ctx) {
                static_cast<std::vector<std::vector<uint8_t>>*>(ctx)->emplace_back(row, row + len);
            },
            &rows);
        commit_trans(nullptr);
        return rows;
    };
    struct Back {
        GStore rec;
        ~Back() {
            uscan_ops = &uscan_ops_default;
            cache_set_gstore(rec);
        }
    } back{full};
    std::vector<std::vector<uint8_t>> here = read_rows();
    ASSERT_EQ(here.size(), size_t(n));
    GStore rec = full;
    rec.NODE_ID[gsto_major_slot(rec)] = 2;
    cache_set_gstore(rec);
    uscan_ops = &served_ops;
    EXPECT_EQ(read_rows(), here);
    uscan_ops = &uscan_ops_default;
    int err = 0;
    try {
        (void)read_rows();
    } catch (const OMEx& e) {
        err = e.number;
        clear_error_record();
    }
    EXPECT_NE(err, 0);
}

// A temporary table's full let splits on this node: its global store takes a new
// temporary local store for the lower keys, a new temporary global store after it in the
// chain the upper keys; every row is kept once in two sound lets, and the directory read
// again from the chain names both.
TEST_F(IdxSplit, ATemporaryIndexOrganisedLetSplitsOnThisNode) {
    IotLetScope scope;
    idx.temporary = 1;
    idx.iot = 1;
    struct Back {
        Index* i;
        ~Back() {
            i->temporary = 0;
            i->iot = 0;
        }
    } back{&idx};
    ASSERT_NE(make("T1", {{"/TEMP/T1.DBF", 64, -1, 4}}, SPACE_TEMP), nullptr);
    GStore* th = nullptr;
    try {
        th = create_tmp_gstore(uint64_t(1) << 32 | 77, 0, 1, 0);
    } catch (OMEx& e) {
        FAIL() << "create " << e.level << "/" << e.number << " " << _curr_thd->err_text;
    }
    const uint32_t tmp_head = th->GSTO_NO;
    const uint32_t old_sto = th->STORE_NO[0];
    Store* st = get_store(old_sto);
    ASSERT_NE(st, nullptr);
    int n = 0;
    try {
        n = IotLetScope::fill(st);
        ASSERT_TRUE(open_btidx_parti(&idx, 0, tmp_head));
    } catch (OMEx& e) {
        FAIL() << "fill " << e.level << "/" << e.number << " " << _curr_thd->err_text;
    }
    ASSERT_GT(n, 100);
    ASSERT_EQ(slots[0].count, 1);
    try {
        SessionTrans t;
        begin_trans(false, false);
        iot_split_full_let(&idx, 0, tmp_head, 0);
        commit_trans(nullptr);
    } catch (OMEx& e) {
        FAIL() << "split " << e.level << "/" << e.number << " " << _curr_thd->err_text;
    }
    std::vector<uint32_t> g = dir_gstos();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], tmp_head);
    ASSERT_NE(get_tmp_gstore(tmp_head), nullptr);
    EXPECT_EQ(get_tmp_gstore(tmp_head)->NEXT_NO, g[1]);
    EXPECT_NE(get_tmp_gstore(tmp_head)->STORE_NO[0], old_sto);
    int64_t rows = 0;
    for (uint32_t x : g) {
        Store* s = get_store(get_tmp_gstore(x)->STORE_NO[0]);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(iotlet_check(s, BT_TYPES, 1), 0);
        rows += iotlet_get_irow_num(s);
    }
    // every slot once; the lower let keeps the minimum row
    EXPECT_EQ(rows, n + 1);
    ASSERT_TRUE(open_btidx_parti(&idx, 0, tmp_head));
    EXPECT_EQ(dir_gstos(), g);
    drop_tmp_gstores(tmp_head);
}

}  // namespace

namespace {

// ---- emptied lets given back: the same road as a split, in reverse

// The give-back's notice as the index code sends it; a test takes it over to play a
// directory that has not heard of it yet.
std::function<void(int, int, int, int, int, uint32_t, GStore&)> on_remove;
void remove_via_test(int kind, int db, int table, int index, int slot, uint32_t gsto, GStore& prev) {
    on_remove(kind, db, table, index, slot, gsto, prev);
}

struct GiveBack : IdxSplit {
    uint32_t mid = 0, tail = 0;
    int mid_lo = 0, mid_hi = 0;  // the middle part's keys: [mid_lo, mid_hi)
    LetNoticeOps notices{};

    void TearDown() override {
        let_notice_ops = &let_notice_ops_default;
        IdxSplit::TearDown();
    }
    int low_key(int pos) {
        const uint8_t* b = slots[0].dir[pos]->bytes;
        int32_t low = 0;
        memcpy(&low, b + int16_t(b[6] | b[7] << 8), 4);
        return low;
    }
    void split(uint32_t g) {
        ASSERT_EQ(on_thread([&] {
                      SessionTrans st;
                      sys_split_btlet(1, 77, 5, 0, head, g, gsto_split(record(g)), 1, 1, BT_TYPES);
                  }),
                  0);
    }
    // Keys 1 to 3000 in three parts, this node their group master: the head, a middle part
    // and the tail.
    void three_parts() {
        fill(3000);
        split(head);
        split(dir_gstos()[1]);
        auto g = dir_gstos();
        ASSERT_EQ(g.size(), 3u);
        mid = g[1];
        tail = g[2];
        mid_lo = low_key(1);
        mid_hi = low_key(2);
        ASSERT_LT(mid_lo, mid_hi);
    }
    Store* major(uint32_t g) {
        GStore r = record(g);
        return get_store(r.STORE_NO[gsto_major_slot(r)]);
    }
    // The middle part's entries out at the store, as a delete that did not reach the index
    // code would leave them.
    void empty_mid() {
        Store* s = major(mid);
        for (int k = mid_lo; k < mid_hi; k++) ASSERT_EQ(btlet_delete(s, lrow(rid(k), {k}), BT_TYPES, 1), 0) << k;
    }
    std::vector<long long> ids_without_mid() {
        std::vector<long long> v = ids(1, mid_lo - 1), up = ids(mid_hi, 3000);
        v.insert(v.end(), up.begin(), up.end());
        return v;
    }
    // The middle part given back: the chain and the directory go past it, its record is
    // free and its copy waits for the delayed drop.
    void expect_given_back(uint32_t old_sto) {
        EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
        EXPECT_EQ(record(head).NEXT_NO, tail);
        EXPECT_FALSE(gsto_in_use(*cache_get_gstore(mid)));
        Store* s = get_store(old_sto);
        EXPECT_TRUE(!s || store_state(s) != STORE_MAJOR);
    }
    GStore mid_held_on_node2() { return held_on_node2(mid); }
    // Node 2's request answered with the refusal error, else with the i32 answer.
    void expect_answer(int code, const Bytes& req, int error, int answer) {
        auto r = ask(code, req);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(err_of(r), error);
        if (!error) {
            EXPECT_EQ(i4_of(r), answer);
        }
    }
    Bytes free_request(uint32_t g, uint32_t h, int k = 1) {
        return Bytes().u4(1).u4(77).u4(5).u4(0).u4(h).u4(g).u4(uint32_t(k));
    }
    // The row ids a search for key k finds in the lets the directory routes it to.
    std::vector<long long> found(int k) {
        KeyBuf kb = make_key({{k}});
        int n = 0;
        Tablet* t = pick_btlets(&idx, 0, kb.k(), n, 0, true);
        std::vector<long long> v;
        for (int i = 0; i < n; i++) {
            XVector1K<long long> out;
            btlet_get_rowposs(get_store(t[i].sto_no), kb.k(), kb.k(), 1, nullptr, out);
            for (long long x : to_vec(out)) v.push_back(x);
        }
        return v;
    }
    // Node 2, the group master with this node its backup, gives the emptied middle part
    // back as far as its registration and, when saved, the unregistration (the backup
    // saves both records then), and dies before anything else: no drop, no notice, no free.
    // typed: the header carries the key types (types), as this build's masters send it (an
    // older master's 8 bytes do not).
    void partner_dies_giving_back(bool saved, const std::function<void()>& before_death = {}, bool typed = true,
                                  const std::vector<uint8_t>& types = {KEY_TYPE}) {
        masters[0] = MasterPair{2, 1};
        GStore prev = record(head), rec = record(mid);
        prev.NEXT_NO = rec.NEXT_NO;
        prev.LSN++;
        rec.NEXT_NO = 0;
        rec.LSN++;
        const int k = typed ? int(types.size()) : 0;
        const Bytes h = Bytes().u4(mid).u2(uint16_t(8 + k)).u2(uint16_t(typed ? k : 1)).raw(types.data(), size_t(k));
        auto r = ask(RFC_REG_SPLIT_BTLET, Bytes()
                                              .u4(1)
                                              .u4(77)
                                              .u4(5)
                                              .u4(0)
                                              .u4(mid)
                                              .data(h.b.data(), h.b.size())
                                              .data(&prev, GSTORE_LEN)
                                              .data(&rec, GSTORE_LEN)
                                              .u4(81));
        ASSERT_EQ(err_of(r), 0);
        if (saved) {
            r = ask(RFC_UNREG_SYS_OPER, Bytes().u4(81));
            ASSERT_EQ(err_of(r), 0);
            ASSERT_EQ(record(head).NEXT_NO, tail);
        }
        if (before_death) before_death();
        partner_death();
    }
    void third_node_holds_the_part(int answer);
    void types_spell_a_merge_record(uint8_t copies);
    // Node 2, the group master with this node its backup, dies (at_death: while it is dead,
    // before this node takes the group over); this node takes over.
    void partner_death(const std::function<void()>& at_death = {}) {
        mirror_nid = 2;
        clu_nodes[2].state = NODE_STATE_DEAD;
        if (at_death) at_death();
        masters[0] = MasterPair{1, 0};
        EXPECT_EQ(on_thread([] {
                      SessionTrans st;
                      gstore_on_node_dead(2);
                  }),
                  0);
        clu_nodes[2].state = NODE_STATE_ALIVE;
        mirror_nid = 0;
    }
};

TEST_F(GiveBack, ADeleteThatEmptiesAPartHasItsGroupMasterOnNodeTwoGiveItBack) {
    three_parts();
    const uint32_t old_sto = record(mid).STORE_NO[0];
    masters[0] = MasterPair{2, 0};
    std::atomic<int> err{-1};
    std::thread del([&] {
        err = on_thread([&] {
            SessionTrans st;
            for (int k = mid_lo; k < mid_hi; k++) delete_btidx_immediate(&idx, irec(k), rid(k));
        });
    });
    auto q = next2(42, 10000);
    if (q.empty() || get_u16le(&q[MSG_OFF_CODE]) != RFC_SYS_FREE_BTLET) {
        if (!q.empty()) answer2(q, {}, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        del.join();
        FAIL() << "the group master was not asked to give the emptied part back";
    }
    // only the delete that left the part with no entry asks, with the key types
    EXPECT_EQ(payload(q), free_request(mid, head).u4(0).data(BT_TYPES, 1).b);
    int r = -1;
    {
        // node 2's work, on the storage both nodes share here, as the group master it is
        masters[0].master = 1;
        struct Back {
            ~Back() { masters[0].master = 2; }
        } back;
        r = sys_free_btlet(1, 77, 5, 0, head, mid, 1);
    }
    EXPECT_EQ(r, LET_GIVEN_BACK);
    answer2(q, Bytes().u4(uint32_t(r)).b);
    del.join();
    EXPECT_EQ(err, 0);
    expect_given_back(old_sto);
    EXPECT_EQ(all_ids(), ids_without_mid());
    // the part before takes the range: a key of it goes in there and is found
    masters[0] = MasterPair{1, 0};
    insert_btidx(&idx, irec(mid_lo), rid(mid_lo), false);
    EXPECT_EQ(all_ids(), [&] {
        std::vector<long long> v = ids(1, mid_lo);
        std::vector<long long> up = ids(mid_hi, 3000);
        v.insert(v.end(), up.begin(), up.end());
        return v;
    }());
}

TEST_F(GiveBack, NodeTwoHasThisGroupMasterGiveBackOnlyAnEmptyMiddlePart) {
    three_parts();
    const uint32_t old_sto = record(mid).STORE_NO[0];
    struct Case {
        const char* what;
        Bytes req;
        int master;
        int error;   // the refusal, else
        int answer;  // the answer
    } kept[] = {
        {"a part that holds entries", free_request(mid, head), 1, 0, LET_KEPT},
        {"the head", free_request(head, head), 1, 0, LET_KEPT},
        {"a head that is not the part's", free_request(mid, tail), 1, 0, LET_KEPT},
        {"this node is not the group master", free_request(mid, head), 2, ERR_RPC_PARAM_BAD, 0},
        {"no key columns", free_request(mid, head, 0), 1, ERR_RPC_PARAM_BAD, 0},
        {"no chain head", free_request(mid, 0), 1, ERR_RPC_PARAM_BAD, 0},
        {"cut short", Bytes().u4(1).u4(77), 1, ERR_RPC_PARAM_BAD, 0},
        {"key types of another count",
         free_request(mid, head).u4(0).data(Bytes().u1(KEY_TYPE).u1(KEY_TYPE).b.data(), 2), 1, ERR_RPC_PARAM_BAD, 0},
        {"a copy count below 0", free_request(mid, head).u4(uint32_t(-1)), 1, ERR_RPC_PARAM_BAD, 0},
        {"key types with no copy count", free_request(mid, head).data(BT_TYPES, 1), 1, ERR_RPC_PARAM_BAD, 0},
    };
    for (auto& c : kept) {
        SCOPED_TRACE(c.what);
        masters[0] = MasterPair{c.master, 0};
        expect_answer(RFC_SYS_FREE_BTLET, c.req, c.error, c.answer);
        EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
        EXPECT_EQ(record(head).NEXT_NO, mid);
    }
    masters[0] = MasterPair{1, 0};
    empty_mid();
    // the chain held by a split elsewhere: tried again later
    std::atomic<int> step{0};
    std::thread holder([&] {
        on_thread([&] {
            SessionTrans st;
            glock(0x5000000000000000ull | head, LOCK_IX, -1);
            step = 1;
            while (step < 2) std::this_thread::yield();
            gunlock(0x5000000000000000ull | head, LOCK_IX);
        });
    });
    while (step < 1) std::this_thread::yield();
    auto r = ask(RFC_SYS_FREE_BTLET, free_request(mid, head));
    step = 2;
    holder.join();
    EXPECT_EQ(i4_of(r), LET_BUSY);
    EXPECT_EQ(record(head).NEXT_NO, mid);
    // a give-back with its key types (copy count 0) reads as a give-back, not a merge
    r = ask(RFC_SYS_FREE_BTLET, free_request(mid, head).u4(0).data(BT_TYPES, 1));
    ASSERT_EQ(err_of(r), 0);
    EXPECT_EQ(i4_of(r), LET_GIVEN_BACK);
    expect_given_back(old_sto);
    EXPECT_EQ(all_ids(), ids_without_mid());
}

// The part's major copy on node 2: sealed there before any record changes, unsealed once
// its copies are queued for the drop; a holder that finds an entry keeps the part.
TEST_F(GiveBack, AHolderOnAnotherNodeSealsThePartBeforeTheRecordsChange) {
    three_parts();
    empty_mid();
    GStore g = mid_held_on_node2();
    for (int sealed : {0, 1}) {
        SCOPED_TRACE(sealed ? "sealed" : "the holder finds an entry");
        std::atomic<bool> done{false};
        std::atomic<int> res{-1};
        std::thread t([&] {
            on_thread([&] {
                SessionTrans st;
                res = sys_free_btlet(1, 77, 5, 0, head, mid, 1);
            });
            done = true;
        });
        std::vector<int> ops;  // the seal requests' operations, in order
        int others = 0;
        while (!done) {
            auto q = next2(42, 200);
            if (q.empty()) continue;
            if (get_u16le(&q[MSG_OFF_CODE]) != RFC_SEAL_BTLET) {
                others++;  // the copy's delayed drop
                answer2(q, {});
                continue;
            }
            auto p = payload(q);
            if (p.size() != 13u) {
                ADD_FAILURE() << "a seal request of " << p.size() << " bytes";
                answer2(q, {}, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
                continue;
            }
            EXPECT_EQ(get_u32le(&p[0]), g.STORE_NO[0]);
            EXPECT_EQ(get_u32le(&p[4]), mid);
            EXPECT_EQ(get_u32le(&p[8]), 1u);
            ops.push_back(p[12]);
            if (p[12] == 1) {
                EXPECT_EQ(record(head).NEXT_NO, mid) << "a record changed before the seal";
                EXPECT_EQ(others, 0);
            }
            answer2(q, Bytes().u4(p[12] == 1 ? uint32_t(sealed) : 0).b);
        }
        t.join();
        if (!sealed) {
            EXPECT_EQ(res, LET_KEPT);
            EXPECT_EQ(ops, std::vector<int>{1});
            EXPECT_EQ(others, 0);
            EXPECT_EQ(record(head).NEXT_NO, mid);
            EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
            continue;
        }
        EXPECT_EQ(res, LET_GIVEN_BACK);
        EXPECT_EQ(ops, (std::vector<int>{1, 0}));
        EXPECT_EQ(record(head).NEXT_NO, tail);
        EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
        EXPECT_FALSE(gsto_in_use(*cache_get_gstore(mid)));
    }
}

TEST_F(GiveBack, AHolderSealsAnEmptyPartForItsGroupMasterOnlyAndWhileItLives) {
    three_parts();
    Store* s = major(mid);
    const uint32_t sto = s->STORE_NO;
    auto seal = [&](int op, uint32_t g = 0) {
        return ask(RFC_SEAL_BTLET, Bytes().u4(sto).u4(g ? g : mid).u4(1).u1(uint8_t(op)));
    };
    auto insert = [&](int k) { return btlet_insert(s, lrow(rid(k), {k}), BT_TYPES, 1); };
    // node 2 is not the part's group master
    EXPECT_EQ(err_of(seal(1)), ERR_RPC_PARAM_BAD);
    masters[0] = MasterPair{2, 0};
    EXPECT_EQ(i4_of(seal(1)), 0) << "a part with entries";
    empty_mid();
    EXPECT_EQ(i4_of(seal(1, tail)), LET_SEAL_NO_MAJOR) << "a store of another part";
    EXPECT_EQ(err_of(seal(2)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(i4_of(seal(1)), 1);
    EXPECT_EQ(insert(mid_lo), ERR_NOT_MAJOR_COPY);
    BtLRow* run[1] = {lrow(rid(mid_lo), {mid_lo})};
    int rc = 0;
    EXPECT_EQ(btlet_insert_run(s, run, 1, BT_TYPES, 1, nullptr, rc), 0);
    EXPECT_EQ(rc, ERR_NOT_MAJOR_COPY);
    // the master lets it go: rows go in again
    EXPECT_EQ(err_of(seal(0)), 0);
    EXPECT_EQ(insert(mid_lo), 0);
    ASSERT_EQ(btlet_delete(s, lrow(rid(mid_lo), {mid_lo}), BT_TYPES, 1), 0);
    // a master that dies with the seal set can never finish: the part takes rows again
    EXPECT_EQ(i4_of(seal(1)), 1);
    EXPECT_EQ(insert(mid_lo), ERR_NOT_MAJOR_COPY);
    clu_nodes[2].state = NODE_STATE_DEAD;
    int after = insert(mid_lo);
    clu_nodes[2].state = NODE_STATE_ALIVE;
    EXPECT_EQ(after, 0);
}

// A seal whose end was lost (the split's end message, say) must not pass to the next
// store given the number: a record taken again keeps its chunk, so that store carries the
// number, global store and chunk the seal names, and nothing may have looked at this
// node's seals since the old copy went.
TEST_F(GiveBack, ASealWhoseEndWasLostEndsWhenItsStoreNumberIsTakenAgain) {
    three_parts();
    Store* s = major(mid);
    const uint32_t sto = s->STORE_NO;
    const int space = s->SPACE_ID, chunk = s->CHUNK_NO, type = store_type(s);
    btlet_seal_moved(s, 2);
    ASSERT_TRUE(btlet_moved(s));
    // the split ends on the master, whose end of the seal never arrives; the copy goes
    delay_drop_store(sto);
    drop_delay_stores(true);
    free_droped_stores(0, true);
    Store* again = create_store(mid, type, STORE_MAJOR, 0, 0, 0, -1);
    ASSERT_EQ(again->STORE_NO, sto) << "the fixture expects the freed record to be taken again";
    ASSERT_EQ(int(again->SPACE_ID), space);
    ASSERT_EQ(again->CHUNK_NO, chunk);
    btlet_init_root_page(again, true, false);
    EXPECT_FALSE(btlet_sealed(again));
    EXPECT_EQ(btlet_insert(again, lrow(rid(mid_lo), {mid_lo}), BT_TYPES, 1), 0);
    EXPECT_EQ(btlet_delete(again, lrow(rid(mid_lo), {mid_lo}), BT_TYPES, 1), 0);
}

// A group master that dies after its backup saved a give-back's records and before it
// announced it: the backup, taking over, finishes it (the directories named the part, its
// record was in use on no chain, its copy took rows again once the seal ended).
TEST_F(GiveBack, ABackupFinishesAGiveBackItsDeadPartnerSavedAndDidNotAnnounce) {
    three_parts();
    empty_mid();
    const uint32_t old_sto = record(mid).STORE_NO[0];
    partner_dies_giving_back(true);
    expect_given_back(old_sto);
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, tail}));
    EXPECT_EQ(all_ids(), ids_without_mid());
    // the part before takes the range
    insert_btidx(&idx, irec(mid_lo), rid(mid_lo), false);
    EXPECT_EQ(all_ids().size(), ids_without_mid().size() + 1);
}

// A give-back of an index with 72 key columns: its header is as long as a merge's, and
// here its key-type bytes even spell, at a merge record's offsets, the part before as the
// record, linking the part, with the tail's copy on this node as its major one. It is a
// give-back all the same: read as a merge, the finish would drop the tail's copy as an old
// copy of the part before. With ascending keys no record in use has such a copies byte;
// a descending 30th key (bit 7) makes one in use, but no type bytes carry its check sum.
void GiveBack::types_spell_a_merge_record(uint8_t copies) {
    three_parts();
    empty_mid();
    const uint32_t old_sto = record(mid).STORE_NO[0];
    const GStore t = record(tail);
    GStore spelt{};
    spelt.GSTO_NO = head;
    spelt.NEXT_NO = mid;
    spelt.copies = copies;
    spelt.NODE_ID[0] = 1;
    spelt.STORE_NO[0] = t.STORE_NO[0];
    std::vector<uint8_t> types(72);
    memcpy(types.data(), &spelt, GSTORE_LEN);
    partner_dies_giving_back(true, {}, true, types);
    expect_given_back(old_sto);
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, tail}));
    EXPECT_EQ(store_state(get_store(t.STORE_NO[0])), STORE_MAJOR);
    EXPECT_EQ(all_ids(), ids_without_mid());
}

TEST_F(GiveBack, ABackupFinishesA72KeyGiveBackWhoseTypesSpellAMergesRecordAsAGiveBack) {
    // slot 0 the major copy; the copy count in the top bits 0
    types_spell_a_merge_record(GSTA_MAJOR);
}
TEST_F(GiveBack, ABackupFinishesA72KeyGiveBackWhoseDescendingTypesSpellAMergesRecordInUseAsAGiveBack) {
    // the 30th key descending: copy count 2, a record in use
    types_spell_a_merge_record(uint8_t(0x80 | GSTA_MAJOR));
}

// The holder of a given-back part that took entries after the dead master's seal ended,
// asked by the backup finishing the give-back (op 5 of the seal, from the acting group
// master): the entries go into the part before, then the part's copy is sealed; when the
// part before cannot take them (its holder is dead) nothing moves and nothing is sealed.
TEST_F(GiveBack, AHolderGivesAPartsEntriesToThePartBeforeThenSealsItForTheFinishingBackup) {
    three_parts();
    empty_mid();
    const int k = (mid_lo + mid_hi) / 2;
    ASSERT_EQ(btlet_insert(major(mid), lrow(rid(k), {k}), BT_TYPES, 1), 0);
    masters[0] = MasterPair{2, 0};
    // the part before as the give-back saved it: linking past the part
    GStore prev = record(head);
    prev.NEXT_NO = tail;
    const uint32_t sto = record(mid).STORE_NO[0];
    auto give = [&](const GStore& before) {
        return Bytes().u4(sto).u4(mid).u4(1).u1(5).data(&before, GSTORE_LEN).data(BT_TYPES, 1);
    };
    auto held_by_head = [&] {
        std::vector<long long> v;
        add_ids(major(head), v);
        return std::count(v.begin(), v.end(), rid(k));
    };
    GStore dead_before = prev;
    dead_before.NODE_ID[0] = 3;
    expect_answer(RFC_SEAL_BTLET, give(dead_before), 0, LET_SEAL_LIVE);
    EXPECT_EQ(held_by_head(), 0);
    EXPECT_FALSE(btlet_sealed(major(mid)));
    // a copy whose rows a split moved already gives nothing again
    btlet_seal_moved(major(mid), 2);
    expect_answer(RFC_SEAL_BTLET, give(prev), 0, LET_SEAL_LIVE);
    EXPECT_EQ(held_by_head(), 0);
    btlet_unseal(sto, mid);
    // refused: a part before that still links the part
    expect_answer(RFC_SEAL_BTLET, give(record(head)), ERR_RPC_PARAM_BAD, 0);
    expect_answer(RFC_SEAL_BTLET, give(prev), 0, LET_SEALED);
    EXPECT_EQ(held_by_head(), 1);
    EXPECT_TRUE(btlet_moved(major(mid)));
    EXPECT_EQ(btlet_insert(major(mid), lrow(rid(k + 1), {k + 1}), BT_TYPES, 1), ERR_NOT_MAJOR_COPY);
    // only the acting group master asks
    masters[0] = MasterPair{1, 0};
    expect_answer(RFC_SEAL_BTLET, give(prev), ERR_RPC_PARAM_BAD, 0);
}

// What the backup finishing a give-back asked of a third node holding the part (node 3,
// answered by stand-ins for the calls).
struct ThirdHolder {
    std::vector<int> seals;  // 1 a seal, 0 an end
    int give_node = 0;
    uint32_t give_gsto = 0, before = 0;
    std::vector<uint8_t> types;
    int answer = LET_SEALED;  // to the give-into; -1: its answer is lost (the call fails)
    std::vector<uint32_t> dropped;
};
ThirdHolder third;

// The backup finishing a give-back whose part, held on a third node, took entries: the
// holder is asked to give them to the part before (op 5), and the give-back is finished as
// meant once it has; a holder that could not leaves the part linked back, as before.
void GiveBack::third_node_holds_the_part(int answer) {
    third = ThirdHolder{};
    third.answer = answer;
    three_parts();
    empty_mid();
    GStore g = record(mid);
    g.NODE_ID[0] = 3;
    g.LSN++;
    sys_save_gstore(g, true);
    clu_nodes[3].state = NODE_STATE_ALIVE;
    IdxletCluOps ops = *idxlet_clu_ops;
    ops.holder_seal = [](int node, uint32_t, uint32_t, int, bool seal) {
        EXPECT_EQ(node, 3);
        third.seals.push_back(seal ? 1 : 0);
        return int(LET_SEAL_LIVE);
    };
    ops.holder_give_into = [](int node, uint32_t, uint32_t gsto, const GStore& prev, const uint8_t* t, int n) {
        third.give_node = node;
        third.give_gsto = gsto;
        third.before = prev.GSTO_NO;
        third.types.assign(t, t + n);
        if (third.answer < 0) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        return third.answer;
    };
    // the part's header, for the link-back's notice (the store is this node's in truth)
    ops.btlet_info = [](int, uint32_t sto, int n) { return get_btlet_info(uint16_t(my_node_id), sto, n); };
    idxlet_clu_ops = &ops;
    gops.delay_drop_store = [](int node, uint32_t sto) {
        if (node == 3) third.dropped.push_back(sto);
    };
    partner_dies_giving_back(true);
    clu_nodes[3].state = NODE_STATE_DEAD;
    EXPECT_EQ(third.give_node, 3);
    EXPECT_EQ(third.give_gsto, mid);
    EXPECT_EQ(third.before, head);
    EXPECT_EQ(third.types, std::vector<uint8_t>{KEY_TYPE});
    if (answer == LET_SEALED) {
        EXPECT_EQ(third.seals, (std::vector<int>{1, 0}));
        EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
        EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, tail}));
        EXPECT_FALSE(gsto_in_use(*cache_get_gstore(mid)));
        EXPECT_EQ(third.dropped, std::vector<uint32_t>{g.STORE_NO[0]});
    } else {
        // a lost answer may hide a seal the holder put for this node: ended before the
        // link-back, as nothing else would end it while this node lives
        EXPECT_EQ(third.seals, answer < 0 ? (std::vector<int>{1, 0}) : std::vector<int>{1});
        EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
        EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, mid, tail}));
        EXPECT_TRUE(third.dropped.empty());
    }
}

TEST_F(GiveBack, ABackupHasAThirdNodeHoldingTheGivenBackPartGiveItsEntriesToThePartBefore) {
    third_node_holds_the_part(LET_SEALED);
}
TEST_F(GiveBack, ABackupLinksBackAPartOnAThirdNodeThatCouldNotGiveItsEntriesToThePartBefore) {
    third_node_holds_the_part(LET_SEAL_LIVE);
}
TEST_F(GiveBack, ABackupEndsTheSealOfAThirdNodeWhoseGiveIntoAnswerWasLostBeforeLinkingThePartBack) {
    third_node_holds_the_part(-1);
}

// The part's only copy on the dead master: the death leaves it with no live copy, and
// the backup finishes the give-back without asking anyone whether it is empty.
TEST_F(GiveBack, ABackupFinishesAGiveBackWhoseCopyWasOnItsDeadPartner) {
    three_parts();
    empty_mid();
    mid_held_on_node2();
    partner_dies_giving_back(true);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, tail}));
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(mid)));
}

// What the backup must not finish: a give-back its partner had not saved here (the part is
// linked and whole, as the new master's records say), and one whose part took an entry
// after the dead master's seal ended and whose key types an older master did not send
// (linked back where it was, the entry kept, and every directory told of it again).
TEST_F(GiveBack, ABackupKeepsAPartItsDeadPartnerDidNotSaveOrThatTookAnEntry) {
    three_parts();
    empty_mid();
    const uint32_t old_sto = record(mid).STORE_NO[0];
    partner_dies_giving_back(false);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, mid, tail}));
    EXPECT_EQ(store_state(get_store(old_sto)), STORE_MAJOR);

    const int k = (mid_lo + mid_hi) / 2;
    partner_dies_giving_back(true, [&] {
        // an insert routed by a directory that still names the part
        ASSERT_EQ(btlet_insert(major(mid), lrow(rid(k), {k}), BT_TYPES, 1), 0);
        // this node stands for one that loaded the chain while the part was off it: the
        // link back must reach its directory too, or its searches miss the entry
        ASSERT_TRUE(remove_btlet(&idx, 0, mid));
    }, false);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, mid, tail}));
    EXPECT_TRUE(gsto_in_use(*cache_get_gstore(mid)));
    EXPECT_EQ(store_state(get_store(old_sto)), STORE_MAJOR);
    std::vector<long long> want = ids(1, mid_lo - 1), up = ids(mid_hi, 3000);
    want.push_back(rid(k));
    want.insert(want.end(), up.begin(), up.end());
    EXPECT_EQ(all_ids(), want);
}

// A part that took an entry after the dead master's seal ended, while a node that loaded
// the chain with the part off it put a key of the part's range into the part before: the
// backup moves the part's entries into the part before and finishes the give-back, so a
// search for either key finds it. Linked back instead, the part would take the range and
// every search starting in it would miss the key the part before holds.
TEST_F(GiveBack, ABackupMovesWhatAPartTookAfterItsDeadMastersSealIntoThePartBefore) {
    three_parts();
    empty_mid();
    const uint32_t old_sto = record(mid).STORE_NO[0];
    const int k = (mid_lo + mid_hi) / 2, k2 = k + 1;
    partner_dies_giving_back(true, [&] {
        // an insert routed by a directory that still names the part
        ASSERT_EQ(btlet_insert(major(mid), lrow(rid(k), {k}), BT_TYPES, 1), 0);
        // one routed by a directory loaded with the part off the chain
        ASSERT_EQ(btlet_insert(major(head), lrow(rid(k2), {k2}), BT_TYPES, 1), 0);
        ASSERT_TRUE(remove_btlet(&idx, 0, mid));
    });
    expect_given_back(old_sto);
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, tail}));
    EXPECT_EQ(found(k), std::vector<long long>{rid(k)});
    EXPECT_EQ(found(k2), std::vector<long long>{rid(k2)});
    std::vector<long long> want = ids(1, mid_lo - 1), up = ids(mid_hi, 3000);
    want.push_back(rid(k));
    want.push_back(rid(k2));
    want.insert(want.end(), up.begin(), up.end());
    EXPECT_EQ(all_ids(), want);
}

// The records the start told the other nodes it freed, and whether each was still in use
// when told (it is freed after every node forgot it).
std::vector<std::pair<GStore, bool>> told_freed;
Index* freed_listener = nullptr;  // the index whose node stands for another node's
void note_freed(const GStore& g) {
    const GStore* now = cache_get_gstore(g.GSTO_NO);
    told_freed.push_back({g, now && gsto_in_use(*now)});
    forget_btlet(freed_listener, g.HEAD_TAIL_NO, g.GSTO_NO);
}

// A group master that dies after a give-back's records are saved and before its notice,
// with no backup to take over, frees the part's record when it starts again. Every other
// live node, whose directory still names the part, is told first and forgets it; a
// directory left naming it would send its keys to a store that may come to belong to
// another object.
TEST_F(GiveBack, AStartThatFreesAPartGivenBackTellsTheOtherNodesFirst) {
    three_parts();
    empty_mid();
    const uint32_t old_sto = record(mid).STORE_NO[0];
    setenv("SV_FAULTS", "storage.btidx.let_free:error", 1);
    init_fault_points();
    OMEx e = catch_ex([&] { sys_free_btlet(1, 77, 5, 0, head, mid, 1); });
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(e.number, ERR_SBLK_ERROR);
    // the records say the part is off the chain; the directory has not heard
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, tail}));
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
    ASSERT_TRUE(gsto_in_use(*cache_get_gstore(mid)));

    told_freed.clear();
    freed_listener = &idx;
    gops.notify_freed = note_freed;
    EXPECT_EQ(sys_free_unlinked_gstores(), 1);
    gops.notify_freed = nullptr;
    ASSERT_EQ(told_freed.size(), 1u);
    EXPECT_EQ(told_freed[0].first.GSTO_NO, mid);
    EXPECT_EQ(told_freed[0].first.HEAD_TAIL_NO, head);
    EXPECT_TRUE(told_freed[0].second) << "told after the record was freed";
    expect_given_back(old_sto);
    EXPECT_EQ(all_ids(), ids_without_mid());
    // the part before takes the range
    insert_btidx(&idx, irec(mid_lo), rid(mid_lo), false);
    EXPECT_EQ(all_ids().size(), ids_without_mid().size() + 1);
    // a let the directories do not hold, or a head: nothing
    EXPECT_EQ(forget_btlet(&idx, head, mid), 0u);
    EXPECT_EQ(forget_btlet(&idx, head, head), 0u);
    EXPECT_EQ(forget_btlet(&idx, tail, tail), 0u);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
}

// An insert routed by a directory that still names the part given back (its notice on
// the way) is answered 1132 there, reads the directory again and ends in the part before.
TEST_F(GiveBack, AnInsertRoutedByAStaleDirectoryEndsInThePartBefore) {
    three_parts();
    empty_mid();
    const int k = (mid_lo + mid_hi) / 2;
    std::atomic<int> err{-1};
    std::atomic<bool> done{false};
    std::thread ins;
    notices = *let_notice_ops;
    notices.remove_let = remove_via_test;
    on_remove = [&](int kind, int db, int table, int index, int slot, uint32_t g, GStore& prev) {
        // the records are saved and the part's copy refuses rows; this directory has not
        // heard yet
        EXPECT_EQ(record(head).NEXT_NO, tail);
        ins = std::thread([&] {
            err = on_thread([&] {
                SessionTrans st;
                insert_btidx(&idx, irec(k), rid(k), false);
            });
            done = true;
        });
        // a few of its 1132 answers come while the directory still names the part
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done) << "the insert went in while its directory named the part given back";
        let_notice_ops_default.remove_let(kind, db, table, index, slot, g, prev);
    };
    let_notice_ops = &notices;
    EXPECT_EQ(sys_free_btlet(1, 77, 5, 0, head, mid, 1), LET_GIVEN_BACK);
    ins.join();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
    std::vector<long long> want = ids(1, mid_lo - 1), up = ids(mid_hi, 3000);
    want.push_back(rid(k));
    want.insert(want.end(), up.begin(), up.end());
    EXPECT_EQ(all_ids(), want);
}

std::function<int(int, int, int, int, int, uint32_t, void*, GStore&, GStore&)> on_split;
int split_via_test(int kind, int db, int table, int index, int slot, uint32_t gsto, void* h, GStore& lower,
                   GStore& upper) {
    return on_split(kind, db, table, index, slot, gsto, h, lower, upper);
}

// A split's rows have moved to the two new parts; a directory that has not heard of the
// split yet still routes the key to the old part. Its copy must refuse the row (it is
// dropped once the split is saved), so that the insert is routed again and ends in a new
// part: a row taken there would be acknowledged and then lost with the copy.
TEST_F(GiveBack, AnInsertRoutedByADirectoryThatHasNotHeardOfASplitIsKept) {
    three_parts();
    const int k = (mid_lo + mid_hi) / 2;
    const uint32_t old_sto = record(mid).STORE_NO[0];
    std::atomic<int> err{-1};
    std::atomic<bool> done{false};
    std::thread ins;
    notices = *let_notice_ops;
    notices.split_let = split_via_test;
    on_split = [&](int kind, int db, int table, int index, int slot, uint32_t g, void* h, GStore& lower,
                   GStore& upper) {
        ins = std::thread([&] {
            err = on_thread([&] {
                SessionTrans st;
                insert_btidx(&idx, irec(k), rid(k + 100000), false);
            });
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done) << "the insert went into the old part after its rows moved";
        return let_notice_ops_default.split_let(kind, db, table, index, slot, g, h, lower, upper);
    };
    let_notice_ops = &notices;
    split(mid);
    ins.join();
    EXPECT_EQ(err, 0);
    ASSERT_EQ(dir_gstos().size(), 4u);
    std::vector<long long> want = ids(1, 3000);
    want.insert(want.begin() + k, rid(k + 100000));
    EXPECT_EQ(all_ids(), want);
    Store* s = get_store(old_sto);
    EXPECT_TRUE(!s || store_state(s) != STORE_MAJOR);
}


// Node 2, the group master with this node its backup, splits the middle part: its rows
// move (here, the holder), the split is registered with this node, every directory hears
// of it, and node 2 dies before it saves a record.
struct CutSplit : GiveBack {
    GStore reg_lower{}, reg_upper{};
    std::vector<uint8_t> reg_header;
    uint32_t old_sto = 0, up = 0;

    // placed: changes the records as node 2 registers and announces them (where their
    // copies are)
    void split_mid_and_die(const std::function<void(GStore&, GStore&)>& placed = {}) {
        old_sto = record(mid).STORE_NO[0];
        notices = *let_notice_ops;
        notices.split_let = split_via_test;
        on_split = [&](int kind, int db, int table, int index, int slot, uint32_t g, void* h, GStore& lower,
                       GStore& upper) {
            const uint8_t* b = static_cast<const uint8_t*>(h);
            reg_header.assign(b, b + btlet_len(static_cast<Btlet*>(h)));
            if (placed) placed(lower, upper);
            reg_lower = lower;
            reg_upper = upper;
            // node 2's registration with this node, its backup, comes before the notices
            masters[0] = MasterPair{2, 1};
            auto reg = ask(RFC_REG_SPLIT_BTLET, Bytes()
                                                    .u4(1)
                                                    .u4(77)
                                                    .u4(5)
                                                    .u4(0)
                                                    .u4(mid)
                                                    .data(reg_header.data(), reg_header.size())
                                                    .data(&reg_lower, GSTORE_LEN)
                                                    .data(&reg_upper, GSTORE_LEN)
                                                    .u4(91));
            masters[0] = MasterPair{1, 0};
            EXPECT_EQ(err_of(reg), 0);
            int r = let_notice_ops_default.split_let(kind, db, table, index, slot, g, h, lower, upper);
            // node 2 dies here: nothing is saved
            om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
            return r;
        };
        let_notice_ops = &notices;
        EXPECT_NE(on_thread([&] {
                      SessionTrans st;
                      sys_split_btlet(1, 77, 5, 0, head, mid, gsto_split(record(mid)), 1, 1, BT_TYPES);
                  }),
                  0);
        let_notice_ops = &let_notice_ops_default;
        ASSERT_FALSE(reg_header.empty());
        up = reg_upper.GSTO_NO;
        ASSERT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, up, tail}));
        ASSERT_EQ(store_state(get_store(old_sto)), STORE_MAJOR);
        // The holder's seal names this node, the splitter here, so node 2's death does not
        // end it (a test that needs it ended unseals); it is not set again here, which
        // would take the old copy's change number anew and hide a change since the move.
    }
};

// This node, taking the group over, finishes the split: a directory that heard of it names
// the upper part and the lower part's new copies, which the records would otherwise never
// name, and the old copies would never go.
TEST_F(CutSplit, ABackupFinishesASplitItsDeadMasterAnnouncedAndDidNotSave) {
    three_parts();
    split_mid_and_die();
    partner_death();
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, mid, up, tail}));
    EXPECT_GT(record(mid).LSN, reg_lower.LSN) << "the lower part's record was not saved";
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, up, tail}));
    EXPECT_EQ(all_ids(), ids(1, 3000));
    Store* s = get_store(old_sto);
    EXPECT_TRUE(!s || store_state(s) != STORE_MAJOR) << "the old copy is not queued for its drop";
    // the parts take rows of their ranges
    const int k = low_key(2);
    insert_btidx(&idx, irec(k), rid(k + 100000), false);
    EXPECT_EQ(found(k), (std::vector<long long>{rid(k), rid(k + 100000)}));
}

// An old part that took an entry after its seal ended (the master's death) is not dropped:
// the entry would go with it. The split stays as it was.
TEST_F(CutSplit, ABackupLeavesASplitWhoseOldPartTookAnEntryAfterTheMove) {
    three_parts();
    split_mid_and_die();
    const int k = mid_lo + 1;
    btlet_unseal(old_sto, mid);
    ASSERT_EQ(btlet_insert(get_store(old_sto), lrow(rid(k + 100000), {k}), BT_TYPES, 1), 0);
    partner_death();
    EXPECT_EQ(store_state(get_store(old_sto)), STORE_MAJOR);
    EXPECT_EQ(record(mid).LSN, reg_lower.LSN) << "a record was saved";
}

// A part whose only copy was placed on node 2, the master that died, would hold its rows
// nowhere once the old copies, which hold every one, went to the drop: the split stays as
// it was, the old let whole.
TEST_F(CutSplit, ABackupLeavesASplitWhosePartHasItsOnlyCopyOnTheDeadMaster) {
    three_parts();
    split_mid_and_die([](GStore& lower, GStore&) {
        for (int k = 0; k < 3; k++)
            if (lower.NODE_ID[k]) lower.NODE_ID[k] = 2;
    });
    partner_death();
    // (the death's settling renews the record: its copy on node 2 goes invalid)
    EXPECT_EQ(store_state(get_store(old_sto)), STORE_MAJOR) << "the old copy, holding every row, is queued for its drop";
}

// ---- lets left with a few entries, merged into the let before them on a cluster

struct Merge : GiveBack {
    std::vector<int> kept;  // the keys left
    // Deletes through the index leave every 100th key of the head and the middle part.
    void thin() {
        for (int k = 1; k < mid_hi; k++) {
            if (k % 100 == 0) {
                kept.push_back(k);
                continue;
            }
            delete_btidx_immediate(&idx, irec(k), rid(k));
        }
    }
    // The same deletes at the stores, which no look of the index code meets.
    void thin_at_store() {
        for (int k = 1; k < mid_hi; k++) {
            if (k % 100 == 0) {
                kept.push_back(k);
                continue;
            }
            ASSERT_EQ(btlet_delete(major(k < mid_lo ? head : mid), lrow(rid(k), {k}), BT_TYPES, 1), 0) << k;
        }
    }
    std::vector<long long> want() {
        std::vector<long long> v;
        for (int k : kept) v.push_back(rid(k));
        std::vector<long long> up = ids(mid_hi, 3000);
        v.insert(v.end(), up.begin(), up.end());
        return v;
    }
    // Every row id the lets of x's directory hold, in key order.
    static std::vector<long long> ids_of(Index& x) {
        std::vector<long long> v;
        for (int i = 0; i < x.slots[0].count; i++) {
            const GStore* r = cache_get_gstore(btlet_gsto(x.slots[0].dir[i]));
            EXPECT_TRUE(r && gsto_in_use(*r)) << "the directory names a record not in use";
            if (!r || !gsto_in_use(*r)) continue;
            Store* st = get_store(r->STORE_NO[gsto_major_slot(*r)]);
            EXPECT_TRUE(st && store_state(st) == STORE_MAJOR);
            if (!st) continue;
            add_ids(st, v);
        }
        return v;
    }
    // Node 2's work as the group master: the let before's new copies, as the merge makes them.
    GStore fresh_of(const GStore& prev) {
        GStore f = prev;
        f.kind = uint8_t((f.kind & 0x0F) | (((gsto_split(prev) + 1) & 15) << 4));
        sys_create_gstore_copys(f, 1, gsto_type(prev));
        return f;
    }
    // How far the dead partner's merge got beyond the registration: heard, the removal
    // notice came here and the unregistration did not; on_partner, the partner held every
    // copy of both parts itself (named so in the records) and kept no seal.
    enum class Road { plain, heard, on_partner };
    // keys: the key count the registration's header gives (at 72 it is as long as a
    // give-back's with its key types).
    void partner_dies_merging(bool saved, bool kept_seals, Road road = Road::plain, int keys = 1);
    // This node, the group master, holds both parts; the part of global store (head or
    // mid, once made) has a second copy on node 2. The deletes leave every part.
    void master_with_a_copy_elsewhere(const uint32_t& of) {
        three_parts();
        GStore g = record(of);
        g.NODE_ID[1] = 2;
        g.STORE_NO[1] = 900;
        g.copies = uint8_t(g.copies | GSTA_COPY << 2);
        gsto_set_store_num(g, 2);
        g.LSN++;
        sys_save_gstore(g, true);
        thin();
        btidx_run_let_frees();
        EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
        EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, mid, tail}));
        EXPECT_EQ(ids_of(idx), want());
    }
    // The keep request of the seals of both old copies (the let before's, the let's).
    Bytes keep_seals(const GStore& prev, const GStore& rec, int keeper) {
        return Bytes().u4(prev.STORE_NO[0]).u4(prev.GSTO_NO).u4(1).u1(3).u4(uint32_t(keeper)).u4(rec.STORE_NO[0]).u4(
            rec.GSTO_NO);
    }
    Bytes merge_seal(const GStore& prev, const GStore& rec, const GStore& fresh) {
        return Bytes()
            .u4(rec.STORE_NO[0])
            .u4(rec.GSTO_NO)
            .u4(1)
            .u1(2)
            .data(&prev, GSTORE_LEN)
            .data(&rec, GSTORE_LEN)
            .data(&fresh, GSTORE_LEN);
    }
};

// A middle part that deletes leave with a few entries goes into the part before it on a
// cluster too: the part before takes new copies holding both parts' entries, every
// directory (this node's and one standing for node 2's, loaded before) loses the part and
// finds every key left once, and both old copies are dropped.
TEST_F(Merge, APartLeftWithAFewEntriesIsMergedIntoThePartBeforeAndFoundFromBothNodes) {
    three_parts();
    Index other = idx;
    IdxPartSlot other_slots[2]{};
    other.slots = other_slots;
    ASSERT_TRUE(open_btidx_parti(&other, 0, head));
    notices = *let_notice_ops;
    static Index* listener;
    listener = &other;
    notices.remove_let = [](int kind, int db, int table, int index, int slot, uint32_t g, GStore& prev) {
        let_notice_ops_default.remove_let(kind, db, table, index, slot, g, prev);
        remove_btlet(listener, slot, g);
    };
    let_notice_ops = &notices;
    const GStore old_head = record(head), old_mid = record(mid);
    thin();
    btidx_run_let_frees();
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, tail}));
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(mid)));
    EXPECT_NE(record(head).STORE_NO[0], old_head.STORE_NO[0]) << "the part before took new copies";
    for (uint32_t sto : {old_head.STORE_NO[0], old_mid.STORE_NO[0]}) {
        Store* s = get_store(sto);
        EXPECT_TRUE(!s || store_state(s) != STORE_MAJOR) << sto;
    }
    EXPECT_EQ(ids_of(idx), want());
    EXPECT_EQ(ids_of(other), want());
    // the merged part takes keys of both ranges
    insert_btidx(&idx, irec(mid_lo + 1), rid(mid_lo + 1), false);
    insert_btidx(&idx, irec(2), rid(2), false);
    EXPECT_EQ(ids_of(other).size(), want().size() + 2);
}

// The deleting node asks node 2, the group master, with the give-back request and the copy
// count; a master that merges nothing leaves every part.
TEST_F(Merge, TheDeletingNodeAsksItsGroupMasterOnNodeTwoToMerge) {
    three_parts();
    masters[0] = MasterPair{2, 0};
    std::atomic<int> err{-1};
    std::atomic<bool> done{false};
    std::thread del([&] {
        err = on_thread([&] {
            SessionTrans st;
            thin();
            btidx_run_let_frees();
        });
        done = true;
    });
    std::vector<std::vector<uint8_t>> asked;
    while (!done) {
        auto q = next2(42, 100);
        if (q.empty()) continue;
        if (get_u16le(&q[MSG_OFF_CODE]) != RFC_SYS_FREE_BTLET) {
            answer2(q, {}, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            continue;
        }
        asked.push_back(payload(q));
        answer2(q, Bytes().u4(LET_KEPT).b);
    }
    del.join();
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(asked.empty()) << "the group master was not asked to merge";
    Bytes want_req = free_request(mid, head).u4(1);
    EXPECT_NE(std::find(asked.begin(), asked.end(), want_req.b), asked.end());
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
    // node 2 asks this node, the group master, in turn: merged
    masters[0] = MasterPair{1, 0};
    auto r = ask(RFC_SYS_FREE_BTLET, free_request(mid, head).u4(1));
    ASSERT_EQ(err_of(r), 0);
    EXPECT_EQ(i4_of(r), LET_GIVEN_BACK);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
    EXPECT_EQ(all_ids(), want());
    EXPECT_EQ(err_of(ask(RFC_SYS_FREE_BTLET, free_request(mid, head).u4(4))), ERR_RPC_PARAM_BAD) << "a copy count of 4";
}

// This node holds both parts and node 2, their group master, has it move the entries: the
// new copies hold both parts' entries and the old copies refuse rows from then on, past
// node 2's death once their keeper (the backup holding the registration) is named and
// while it lives; only the group master is served.
TEST_F(Merge, AHolderMovesBothPartsForItsGroupMasterAndSealsTheOldCopies) {
    three_parts();
    thin_at_store();
    const GStore prev = record(head), rec = record(mid);
    const GStore fresh = fresh_of(prev);
    GStore elsewhere = rec;
    elsewhere.NODE_ID[0] = 2;
    GStore unlinked = prev;
    unlinked.NEXT_NO = tail;
    struct Case {
        const char* what;
        int master;
        Bytes req;
        int error, answer;
    } refused[] = {
        {"this node is not the group master", 1, merge_seal(prev, rec, fresh), ERR_RPC_PARAM_BAD, 0},
        {"a let before that does not link the part", 2, merge_seal(unlinked, rec, fresh), ERR_RPC_PARAM_BAD, 0},
        {"a part held on node 2", 2, merge_seal(prev, elsewhere, fresh), 0, LET_KEPT},
        {"cut short", 2, Bytes().u4(rec.STORE_NO[0]).u4(mid).u4(1).u1(2).u4(3), ERR_RPC_PARAM_BAD, 0},
        {"nothing moved to keep", 2, keep_seals(prev, rec, 3), 0, LET_SEAL_LIVE},
        {"a keep for no node", 2, keep_seals(prev, rec, 0), ERR_RPC_PARAM_BAD, 0},
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.what);
        masters[0] = MasterPair{c.master, 0};
        expect_answer(RFC_SEAL_BTLET, c.req, c.error, c.answer);
        EXPECT_EQ(btlet_insert(major(mid), lrow(rid(mid_lo + 1), {mid_lo + 1}), BT_TYPES, 1), 0);
        ASSERT_EQ(btlet_delete(major(mid), lrow(rid(mid_lo + 1), {mid_lo + 1}), BT_TYPES, 1), 0);
    }
    masters[0] = MasterPair{2, 0};
    auto r = ask(RFC_SEAL_BTLET, merge_seal(prev, rec, fresh));
    ASSERT_EQ(err_of(r), 0);
    EXPECT_EQ(i4_of(r), LET_GIVEN_BACK);
    {
        Store* f = get_store(fresh.STORE_NO[0]);
        ASSERT_NE(f, nullptr);
        KeyBuf l = make_key({lo()}), h = make_key({hi()});
        XVector1K<long long> out;
        btlet_get_rowposs(f, l.k(), h.k(), 1, nullptr, out);
        std::vector<long long> w;
        for (int k : kept) w.push_back(rid(k));
        EXPECT_EQ(to_vec(out), w);
    }
    Store* old_head = major(head);
    Store* old_mid = major(mid);
    auto refuses = [&] {
        return btlet_insert(old_mid, lrow(rid(mid_lo + 1), {mid_lo + 1}), BT_TYPES, 1) == ERR_NOT_MAJOR_COPY &&
               btlet_insert(old_head, lrow(rid(2), {2}), BT_TYPES, 1) == ERR_NOT_MAJOR_COPY &&
               btlet_delete(old_mid, lrow(rid(kept.back()), {kept.back()}), BT_TYPES, 1) == ERR_NOT_MAJOR_COPY;
    };
    EXPECT_TRUE(refuses());
    // node 3, the backup, holds the merge's registration now: it finishes the merge should
    // node 2 die, so the old copies stay sealed past that death
    const CluNode saved3 = clu_nodes[3];
    clu_nodes[3].state = NODE_STATE_ALIVE;
    r = ask(RFC_SEAL_BTLET, keep_seals(prev, rec, 3));
    ASSERT_EQ(err_of(r), 0);
    EXPECT_EQ(i4_of(r), LET_SEALED);
    clu_nodes[2].state = NODE_STATE_DEAD;
    EXPECT_TRUE(refuses()) << "a merge's seal ended with its sealer while its keeper lives";
    // with neither alive nobody finishes it, and the parts take rows again
    clu_nodes[3].state = NODE_STATE_DEAD;
    EXPECT_EQ(btlet_insert(old_mid, lrow(rid(mid_lo + 1), {mid_lo + 1}), BT_TYPES, 1), 0);
    clu_nodes[2].state = NODE_STATE_ALIVE;
    clu_nodes[3] = saved3;
}

// A group master that dies after its row move and registration, before or after the
// backup saved the records: once it named the backup the seals' keeper (kept_seals), the
// backup finishes the merge either way (the old copies kept sealed for it), and every key
// left is found once; before that the merge is given up.
void Merge::partner_dies_merging(bool saved, bool kept_seals, Road road, int keys) {
    {
        three_parts();
        thin_at_store();
        masters[0] = MasterPair{2, 1};
        GStore prev = record(head), rec = record(mid);
        const GStore fresh = fresh_of(prev);
        ASSERT_EQ(btidx_holder_merge(prev, rec, fresh, 1, 2), LET_GIVEN_BACK);
        if (road == Road::on_partner) {
            for (GStore* g : {&prev, &rec}) {
                g->NODE_ID[0] = 2;
                g->LSN++;
                sys_save_gstore(*g, true);
            }
        }
        GStore f = fresh, l = rec;
        f.NEXT_NO = rec.NEXT_NO;
        f.LSN++;
        l.NEXT_NO = 0;
        l.LSN++;
        Bytes h = Bytes().u4(mid).u2(8 + GSTORE_LEN).u2(uint16_t(keys)).raw(&prev, GSTORE_LEN);
        auto r = ask(RFC_REG_SPLIT_BTLET, Bytes()
                                              .u4(1)
                                              .u4(77)
                                              .u4(5)
                                              .u4(0)
                                              .u4(mid)
                                              .data(h.b.data(), h.b.size())
                                              .data(&f, GSTORE_LEN)
                                              .data(&l, GSTORE_LEN)
                                              .u4(82));
        ASSERT_EQ(err_of(r), 0);
        if (kept_seals) {
            r = ask(RFC_SEAL_BTLET, keep_seals(prev, rec, 1));
            ASSERT_EQ(i4_of(r), LET_SEALED);
        }
        if (saved) {
            ASSERT_EQ(err_of(ask(RFC_UNREG_SYS_OPER, Bytes().u4(82))), 0);
            ASSERT_EQ(record(head).STORE_NO[0], fresh.STORE_NO[0]);
        }
        if (road == Road::heard) {
            // as the removal notice does here: the part out and the part before renewed
            remove_btlet(&idx, 0, mid, [&] { cache_renew_gstore(f); });
            ASSERT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
        }
        Store* old_mid = get_store(rec.STORE_NO[0]);
        const int k = mid_lo + 1;
        if (road == Road::on_partner) {
            partner_death();
        } else {
            partner_death([&] {
                EXPECT_EQ(btlet_insert(old_mid, lrow(rid(k), {k}), BT_TYPES, 1), kept_seals ? ERR_NOT_MAJOR_COPY : 0)
                    << "the old copy's seal past the master's death";
            });
        }
        if (!kept_seals && road != Road::on_partner) {
            // given up: both parts as they were, the row the old copy took since kept
            EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
            EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, mid, tail}));
            EXPECT_EQ(record(head).STORE_NO[0], prev.STORE_NO[0]);
            Store* f = get_store(fresh.STORE_NO[0]);
            EXPECT_TRUE(!f || store_state(f) != STORE_MAJOR);
            std::vector<long long> w = want();
            w.insert(std::upper_bound(w.begin(), w.end(), rid(k)), rid(k));
            EXPECT_EQ(ids_of(idx), w);
            return;
        }
        EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, tail}));
        EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, tail}));
        EXPECT_FALSE(gsto_in_use(*cache_get_gstore(mid)));
        EXPECT_EQ(record(head).STORE_NO[0], fresh.STORE_NO[0]);
        // (the old copies named node 2's are dropped there)
        for (uint32_t sto : {prev.STORE_NO[0], rec.STORE_NO[0]}) {
            Store* s = get_store(sto);
            if (road != Road::on_partner) {
                EXPECT_TRUE(!s || store_state(s) != STORE_MAJOR) << sto;
            }
        }
        EXPECT_EQ(ids_of(idx), want());
    }
}

TEST_F(Merge, ABackupFinishesAMergeItsDeadPartnerRegisteredAndDidNotSave) { partner_dies_merging(false, true); }
TEST_F(Merge, ABackupFinishesAMergeItsDeadPartnerSavedAndDidNotAnnounce) { partner_dies_merging(true, true); }
// A merge of an index with 72 key columns: its 80-byte header is also a 72-key give-back's
// length, and read as a give-back the merge would be left with both old parts.
TEST_F(Merge, ABackupFinishesAMergeOfA72KeyIndexWhoseHeaderIsAsLongAsAGiveBacks) {
    partner_dies_merging(true, true, Road::plain, 72);
}
// The partner died before it named this node the seals' keeper: the old copies took rows
// again at its death, and as nothing was saved or announced the merge is given up.
TEST_F(Merge, ABackupGivesUpAMergeWhoseSealsEndedWithItsPartner) { partner_dies_merging(false, false); }
// The partner saved and announced the merge and died before the unregistration: the
// directories that heard the notice lack the part, so the merge is finished, not given up
// nor left with the part's record in use on no chain and its old copies kept.
TEST_F(Merge, ABackupFinishesAMergeItsDeadPartnerAnnouncedAndDidNotSave) {
    partner_dies_merging(false, true, Road::heard);
}
// The partner held both parts with no copy elsewhere and so kept no seal this node could
// take over: no copy of the old parts lives to take a row, and the merge is finished.
TEST_F(Merge, ABackupFinishesAMergeOfPartsHeldOnlyByItsDeadPartner) {
    partner_dies_merging(false, false, Road::on_partner);
}

// The moved part's seal no longer holds when the backup, node 2, is to be named its keeper
// (its copy stopped being the major one, which may take rows again): the merge stops
// before anything is saved, announced or unregistered, and both parts keep every key.
TEST_F(Merge, ASealThatNoLongerHoldsWhenItsKeeperIsNamedStopsTheMergeBeforeTheSaves) {
    three_parts();
    thin_at_store();
    const GStore old_head = record(head), old_mid = record(mid);
    mirror_nid = 2;
    masters[0] = MasterPair{1, 2};
    std::atomic<int> err{-1}, got{-1};
    std::atomic<bool> done{false};
    std::thread t([&] {
        err = on_thread([&] {
            SessionTrans st;
            got = sys_merge_btlet(1, 77, 5, 0, head, mid, 1, 1);
        });
        done = true;
    });
    std::vector<int> codes;
    while (!done) {
        auto q = next2(42, 100);
        if (q.empty()) continue;
        const int code = get_u16le(&q[MSG_OFF_CODE]);
        codes.push_back(code);
        if (code == RFC_REG_SPLIT_BTLET) btlet_unseal(old_mid.STORE_NO[0], mid);
        answer2(q, {});
    }
    t.join();
    mirror_nid = 0;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, LET_KEPT);
    EXPECT_EQ(codes, (std::vector<int>{RFC_REG_SPLIT_BTLET})) << "only the registration went out";
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{head, mid, tail}));
    EXPECT_EQ(chain_gstos(), (std::vector<uint32_t>{head, mid, tail}));
    EXPECT_EQ(record(head).STORE_NO[0], old_head.STORE_NO[0]);
    EXPECT_EQ(ids_of(idx), want());
}

// A group master holding both parts' major copies, with a copy of either on another
// node, leaves them whole: should it die after the move, that copy would take over
// without a seal and take rows the merge's drop would lose.
TEST_F(Merge, AGroupMasterHoldingBothPartsWithACopyOfThePartBeforeOnAnotherNodeLeavesThemWhole) {
    master_with_a_copy_elsewhere(head);
}
TEST_F(Merge, AGroupMasterHoldingBothPartsWithACopyOfThePartOnAnotherNodeLeavesThemWhole) {
    master_with_a_copy_elsewhere(mid);
}

}  // namespace
