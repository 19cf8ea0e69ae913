// test_uscan_pipe.cpp: the update scans of a copy held by another node, over a real pipe
// (to this node): the answer read through the pipe is byte for byte what the scan writes
// when served in place, for each service; a malformed request or let walk end ends in an
// error at the requester, never in a crash or a hang; a locking walk of another node's
// let that splits under it goes on from the stopped row in the live lets.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/uscan_pipe.h"
#include "rrow_fixture.h"
#include "served_uscan.h"
#include "storage/gstore/gstore.h"
#include "storage/scan/uscan.h"

namespace {

struct UScanPipeNet : RrowTest {
    void start() override {
        RrowTest::start();
        install_rpc_pipes();
        install_uscan_pipe();
    }
    void TearDown() override {
        uscan_ops = &uscan_ops_default;
        for (int svc : {SVC_USEQ_SCAN, SVC_UIDX_SCAN, SVC_UISRC_SCAN, SVC_USROW_SCAN, SVC_USYNC_SCAN, SVC_UISYNC_SCAN})
            rpc_set_service(svc, nullptr);
        RrowTest::TearDown();
    }
    static bool has_status(int svc) { return svc == SVC_USEQ_SCAN || svc == SVC_UIDX_SCAN; }
    static bool has_tid(int svc) { return svc == SVC_UISRC_SCAN || svc == SVC_USYNC_SCAN || svc == SVC_UISYNC_SCAN; }
    // The answer as the scan writes it when served here in place.
    static std::vector<uint8_t> in_place(const UScanReq& q) {
        std::vector<uint8_t> out;
        UScanSink k{[](void* c, const void* d, int n) {
                        auto* v = static_cast<std::vector<uint8_t>*>(c);
                        v->insert(v->end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
                    },
                    [](void*) { return true; }, &out};
        uscan_serve(q, k);
        return out;
    }
    // The answer read through the pipe, field by field as a requester reads it.
    static std::vector<uint8_t> over_pipe(const UScanReq& q) {
        std::vector<uint8_t> out;
        auto take = [&](UScanPipe* p, int n) {
            size_t at = out.size();
            out.resize(at + size_t(n));
            uscan_ops->read(p, out.data() + at, n);
            return out.data() + at;
        };
        UScanPipe* p = uscan_ops->open_pipe(1, q);
        try {
            if (has_status(q.service) && *take(p, 1) == 0) {
                take(p, q.service == SVC_UIDX_SCAN ? 8 : 4);
            } else {
                for (;;) {
                    int n = get_u16le(take(p, 2));
                    if (n == 0) break;
                    take(p, n);
                    if (q.count == 0 && q.service != SVC_USROW_SCAN) take(p, 4);  // the image's position
                    if (has_tid(q.service)) take(p, 9);
                }
                // a let walk's end: the let's, or a split and the row the walk stopped at
                if ((q.service == SVC_UIOT_SCAN || q.service == SVC_UIOTI_SCAN) && *take(p, 1) == USCAN_IOT_LET_SPLIT)
                    take(p, get_u16le(take(p, 2)));
            }
        } catch (OMEx&) {
            uscan_ops->abort(p);  // as the thread's clean-up list does at its error boundary
            throw;
        }
        uscan_ops->finish(p);
        return out;
    }
};

TEST_F(UScanPipeNet, EachServiceAnswersOverThePipeWhatItWritesInPlace) {
    TransCtl* w = begin();
    as(w);
    for (int i = 0; i < 200; i++) insert(st, {"row" + std::to_string(i), std::string(size_t(i % 50), 'v')});
    ROWID gone = insert(st, {"gone", "x"});
    ASSERT_EQ(delete_heap_row(st, blk_of(gone), slot_of(gone), 0), 0);
    as(own);
    commit(w);
    std::vector<LPos> pos;
    UScanReq base{};
    base.sto_no = st->STORE_NO;
    base.low_tid = 0;
    base.high_tid = ~0ull;
    struct Case {
        const char* what;
        int svc;
        uint32_t sto;
    };
    // an index-organised let for the walks and range scans of services 20 and 21
    Store* let = new_store();
    w = begin();
    as(w);
    for (int i = 0; i < 60; i++) iot_insert(let, {"k" + std::to_string(100 + i), std::string(size_t(i % 30), 'w')});
    as(own);
    commit(w);
    Key* lo = text_key({"k110"});
    Key* hi = text_key({"k130"});
    const Case cases[] = {
        {"index-organised walk", SVC_UIOT_SCAN, let->STORE_NO},
        {"index-organised range", SVC_UIOTI_SCAN, let->STORE_NO},
        {"sequential", SVC_USEQ_SCAN, st->STORE_NO},
        {"sequential of a store this node does not have", SVC_USEQ_SCAN, 999999},
        {"index source", SVC_UISRC_SCAN, st->STORE_NO},
        {"expanded rows", SVC_USROW_SCAN, st->STORE_NO},
        {"change window", SVC_USYNC_SCAN, st->STORE_NO},
        {"index-organised change window", SVC_UISYNC_SCAN, let->STORE_NO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UScanReq q = base;
        q.service = c.svc;
        q.sto_no = c.sto;
        q.key_parts = 1;
        q.low_key = lo;
        q.high_key = hi;
        std::vector<uint8_t> here, there;
        int e1 = on_thread([&] { here = in_place(q); });
        int e2 = on_thread([&] { there = over_pipe(q); });
        EXPECT_EQ(e1, e2);
        EXPECT_EQ(e1, c.sto == 999999 ? ERR_STORE_SWITCHING : 0);
        EXPECT_EQ(there, here);
        if (c.sto == st->STORE_NO) {
            EXPECT_GT(here.size(), 200u * 2);
        }
        if (c.svc == SVC_UIOTI_SCAN) {
            EXPECT_GT(here.size(), 21u * (IOT_ROW_HEAD + 2));  // k110 to k130 as images
            EXPECT_LT(here.size(), 40u * (IOT_ROW_HEAD + 40));
        }
        if (c.svc == SVC_UISYNC_SCAN) {
            EXPECT_GT(here.size(), 60u * (2 + IOT_ROW_HEAD + 2 + 4 + 9));  // every row
        }
    }
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

// Each row a scan without outputs returns: its image and its block and slot.
std::vector<std::pair<std::vector<uint8_t>, int>> read_images(uint16_t node, uint32_t sto) {
    std::vector<std::pair<std::vector<uint8_t>, int>> rows;
    PlanBuild pb;
    USeqScan s(nullptr, 0, nullptr, false, false);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    s.init(ws);
    UScanState* u = s.us(ws);
    u->node_id = node;
    u->sto_no = sto;
    try {
        if (s.begin(ws))
            while (s.next(ws))
                rows.push_back({std::vector<uint8_t>(u->row, u->row + u->row_len), u->blk_no << 16 | u->row_no});
    } catch (OMEx&) {
        s.stop(ws);
        s.clean(ws);
        mc_free(ws);
        throw;
    }
    s.stop(ws);
    s.clean(ws);
    mc_free(ws);
    return rows;
}

TEST_F(UScanPipeNet, AScanWithoutOutputsReadsTheRowImagesAndPositionsOfAnotherNodesCopy) {
    // The catalog reads its tables by row image, writer version and position; a table
    // whose copy is on another node must read back exactly as one held here.
    TransCtl* w = begin();
    as(w);
    for (int i = 0; i < 300; i++) insert(st, {"row" + std::to_string(i), std::string(size_t(i % 70), 'v')});
    ROWID gone = insert(st, {"gone", "x"});
    ASSERT_EQ(delete_heap_row(st, blk_of(gone), slot_of(gone), 0), 0);
    as(own);
    commit(w);
    std::vector<std::pair<std::vector<uint8_t>, int>> here, there;
    ASSERT_EQ(on_thread([&] { here = read_images(uint16_t(my_node_id), st->STORE_NO); }), 0);
    uscan_ops = &served_ops;
    ASSERT_EQ(on_thread([&] { there = read_images(uint16_t(my_node_id + 1), st->STORE_NO); }), 0);
    ASSERT_EQ(here.size(), 300u);
    EXPECT_EQ(there, here);
    // a store the serving node does not have ends the scan with its code, no rows
    int err = on_thread([&] { there = read_images(uint16_t(my_node_id + 1), 999999); });
    EXPECT_TRUE(err == 0 || err == ERR_STORE_SWITCHING) << err;
}

// The rows an index-organised range scan without outputs returns, as images.
std::vector<std::vector<uint8_t>> read_iot_range(uint16_t node, uint32_t sto, Key* lo, Key* hi) {
    std::vector<std::vector<uint8_t>> rows;
    PlanBuild pb;
    UIotIScan s(nullptr, 0, 1, nullptr, false);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    s.init(ws);
    UIotState* is = s.is(ws);
    is->u.node_id = node;
    is->u.sto_no = sto;
    is->low_key = lo;
    is->high_key = hi;
    try {
        if (s.begin(ws))
            while (s.next(ws)) rows.emplace_back(is->u.row, is->u.row + is->u.row_len);
    } catch (OMEx&) {
        s.stop(ws);
        s.clean(ws);
        mc_free(ws);
        throw;
    }
    s.stop(ws);
    s.clean(ws);
    mc_free(ws);
    return rows;
}

TEST_F(UScanPipeNet, AnIndexOrganisedRangeOfAnotherNodesLetReadsAsOneHeldHere) {
    Store* let = new_store();
    TransCtl* w = begin();
    as(w);
    for (int i = 0; i < 80; i++) iot_insert(let, {"k" + std::to_string(100 + i), std::string(size_t(i % 40), 'w')});
    as(own);
    commit(w);
    Key* lo = text_key({"k120"});
    Key* hi = text_key({"k139"});
    std::vector<std::vector<uint8_t>> here, there;
    ASSERT_EQ(on_thread([&] { here = read_iot_range(uint16_t(my_node_id), let->STORE_NO, lo, hi); }), 0);
    uscan_ops = &served_ops;
    ASSERT_EQ(on_thread([&] { there = read_iot_range(uint16_t(my_node_id + 1), let->STORE_NO, lo, hi); }), 0);
    ASSERT_GE(here.size(), 20u);  // the range as the let answers it here
    EXPECT_EQ(there, here);
    bool met = false;
    for (auto& r : there) met |= iot_cols(r.data(), int(r.size()))[0] == "k139";
    EXPECT_TRUE(met);
}

// The rows of an index-organised change window without outputs: image, writer, delete mark.
std::vector<std::tuple<std::vector<uint8_t>, uint64_t, int>> read_iot_window(uint16_t node, uint32_t sto, uint64_t low,
                                                                             uint64_t high) {
    std::vector<std::tuple<std::vector<uint8_t>, uint64_t, int>> rows;
    PlanBuild pb;
    UISyncScan s(nullptr, 0, low, high);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    s.init(ws);
    UScanState* u = s.us(ws);
    u->node_id = node;
    u->sto_no = sto;
    struct Done {
        UISyncScan* s;
        char* ws;
        ~Done() {
            s->stop(ws);
            s->clean(ws);
            mc_free(ws);
        }
    } done{&s, ws};
    if (s.begin(ws))
        while (s.next(ws))
            rows.emplace_back(std::vector<uint8_t>(u->row, u->row + u->row_len), u->row_tid, u->row_deleted);
    return rows;
}

TEST_F(UScanPipeNet, AnIndexOrganisedChangeWindowOfAnotherNodesLetReadsAsOneHeldHere) {
    Store* let = new_store();
    TransCtl* w = begin();
    as(w);
    std::vector<ROWID> ids;
    for (int i = 0; i < 40; i++) ids.push_back(iot_insert(let, {"k" + std::to_string(100 + i), "v"}));
    as(own);
    const uint64_t wid = w->trans_id;
    commit(w);
    w = begin();
    as(w);
    for (int i = 0; i < 40; i += 3)
        ASSERT_EQ(
            delete_iot_row(let, int16_t(uint16_t(ids[i].addr >> 16)), int16_t(uint16_t(ids[i].addr)), ids[i].rec_id, 0),
            0);
    iot_insert(let, {"k999", "late"});
    as(own);
    commit(w);
    for (auto [low, high] : {std::pair<uint64_t, uint64_t>{wid, wid + 1}, {wid + 1, ~0ull}}) {
        std::vector<std::tuple<std::vector<uint8_t>, uint64_t, int>> here, there;
        ASSERT_EQ(on_thread([&] { here = read_iot_window(uint16_t(my_node_id), let->STORE_NO, low, high); }), 0);
        const UScanOps* pipes = uscan_ops;
        uscan_ops = &served_ops;
        ASSERT_EQ(on_thread([&] { there = read_iot_window(uint16_t(my_node_id + 1), let->STORE_NO, low, high); }), 0);
        uscan_ops = pipes;
        // the first window: every insert, in its inserted version; the second: the deletes
        // and the late insert
        EXPECT_EQ(here.size(), low == wid ? 40u : 15u);
        EXPECT_EQ(there, here);
    }
}

TEST_F(UScanPipeNet, AMalformedRequestEndsInAnErrorAtTheRequester) {
    // a position scan naming no positions is refused by the serving node
    UScanReq q{};
    q.service = SVC_UIDX_SCAN;
    q.sto_no = st->STORE_NO;
    q.n_pos = 0;
    int err = on_thread([&] {
        UScanPipe* p = uscan_ops->open_pipe(1, q);
        uint8_t b = 0;
        try {
            uscan_ops->read(p, &b, 1);
        } catch (OMEx&) {
            uscan_ops->abort(p);
            throw;
        }
        uscan_ops->finish(p);
    });
    EXPECT_EQ(err, ERR_RPC_PARAM_BAD);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

// The end of a let walk as a holder may send it: the let's end is taken; an unknown end,
// a stopped row of a length out of range or one without its key column is refused with
// ERR_ROW_LEN_MISMATCH, before the walk goes anywhere.
std::vector<uint8_t> canned;  // what the holder answers
const UScanOps canned_ops = {
    uscan_ops_default.major_copy,
    [](int, const UScanReq&) {
        auto* p = new ServedPipe;
        p->bytes = canned;
        return reinterpret_cast<UScanPipe*>(p);
    },
    served_ops.read,
    served_ops.finish,
    served_ops.abort,
    uscan_ops_default.sleep_ms,
};

TEST_F(UScanPipeNet, AMalformedLetWalkEndIsRefusedAtTheRequester) {
    init_tmp_gstore_mgr();
    const uint32_t g = create_tmp_gstore(uint64_t(1) << 32 | 97, 0, 1, 0)->GSTO_NO;
    // a stopped row with an image header and a packed row that names no column
    std::vector<uint8_t> keyless(IOT_ROW_HEAD + 2, 0);
    keyless[IOT_ROW_HEAD] = 0xFF;
    keyless[IOT_ROW_HEAD + 1] = 0xFF;
    auto split_end = [](const std::vector<uint8_t>& row) {
        std::vector<uint8_t> b{0, 0, USCAN_IOT_LET_SPLIT, uint8_t(row.size()), uint8_t(row.size() >> 8)};
        b.insert(b.end(), row.begin(), row.end());
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int err;
    };
    const Case cases[] = {
        {"the let's end", {0, 0, USCAN_IOT_WALK_END}, 0},
        {"an unknown end", {0, 0, 7}, ERR_ROW_LEN_MISMATCH},
        {"a stopped row too short", split_end(std::vector<uint8_t>(IOT_ROW_HEAD, 0)), ERR_ROW_LEN_MISMATCH},
        {"a stopped row without its key column", split_end(keyless), ERR_ROW_LEN_MISMATCH},
        {"no end at all", {0, 0}, ERR_RPC_PARAM_BAD},
    };
    struct Restore {
        ~Restore() { uscan_ops = &uscan_ops_default; }
    } restore;
    uscan_ops = &canned_ops;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        canned = c.bytes;
        int err = on_thread([&] {
            PlanBuild pb;
            UIotScan sc(nullptr, 0, nullptr, true);
            char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
            sc.init(ws);
            UIotState* is = sc.is(ws);
            is->u.node_id = uint16_t(my_node_id + 1);
            is->u.sto_no = 12345;
            is->let_gsto = g;
            is->key_types = RROW_CHAR_KEY;
            is->key_cols = 1;
            struct End {
                UIotScan* sc;
                char* ws;
                ~End() {
                    sc->stop(ws);
                    sc->clean(ws);
                }
            } end{&sc, ws};
            if (sc.begin(ws)) EXPECT_EQ(sc.next(ws), 0);
        });
        EXPECT_EQ(err, c.err);
    }
}

// ---------------------------------------------------------------- a let split under a remote locking walk

// The filter of the walk below: passes every row, and splits the walk's let when it
// meets the trigger key for the first time (its page latched shared by the serving scan,
// which a split's reads share).
struct SplitTrigger {
    uint32_t gsto = 0;
    std::string at;
    bool done = false;
} trigger;

void split_on_key(Eval*, OMVar* out, char*) {
    const uint8_t* d;
    int l;
    if (!trigger.done && srow_get_col(_curr_thd->cur_srow, IOT_ROW_MAX, 0, &d, &l) == 1 &&
        std::string(reinterpret_cast<const char*>(d), size_t(l)) == trigger.at) {
        trigger.done = true;
        Btlet* let = nullptr;
        split_tmp_gstore(
            trigger.gsto, trigger.gsto, -1,
            [](void* x, uint32_t sto, GStore& lo, GStore& up) {
                *static_cast<Btlet**>(x) = split_iotlet(uint16_t(my_node_id), sto, lo, up, 1, RROW_CHAR_KEY);
            },
            &let);
        mc_free(let);
    }
    var_set_fixed(out, 8);
    out->val.i8 = 1;
}

// Lock id of every row of a let, by key.
std::map<std::string, uint32_t> lock_ids(Store* s) {
    std::map<std::string, uint32_t> out;
    IotRowWalk w;
    OMVar img{};
    while (next_visible_iot_row(s, w, &img)) {
        const auto* p = static_cast<const uint8_t*>(var_data(&img));
        out[RrowTest::iot_cols(p, int(var_len(&img)))[0]] = uint32_t(p[20]) << 16 | uint32_t(p[21]) << 8 | p[22];
        var_clear(&img);
    }
    return out;
}

// A locking walk of a let held by another node, whose let splits under it while the
// holder serves it: the holder stops at the row it was about to lock and sends that row
// after the rows; the requester goes on from its key in the lets that hold the rows now.
// Every row comes back once, in key order, and is locked in the live lets, where writers
// look; the frozen store keeps no lock taken after the split.
TEST_F(UScanPipeNet, ALockingWalkOfAnotherNodesLetGoesOnInTheLiveLetsAfterItSplits) {
    init_tmp_gstore_mgr();
    struct Restore {
        void (*compute)(Eval*, OMVar*, char*) = scan_compute_expr;
        ~Restore() {
            scan_compute_expr = compute;
            uscan_ops = &uscan_ops_default;
        }
    } restore;
    scan_compute_expr = split_on_key;
    uscan_ops = &served_ops;
    constexpr int ROWS = 60;
    for (int at : {0, 25}) {
        SCOPED_TRACE(at);
        const uint32_t g = create_tmp_gstore(uint64_t(1) << 32 | 98, 0, 1, 0)->GSTO_NO;
        Store* old = get_store(get_tmp_gstore(g)->STORE_NO[0]);
        TransCtl* w = begin();
        as(w);
        for (int i = 0; i < ROWS; i++) iot_insert(old, {"k" + std::to_string(100 + i), std::string(200, 'w')});
        as(own);
        commit(w);
        trigger = SplitTrigger{g, "k" + std::to_string(100 + at), false};
        TransCtl* r = begin();
        as(r);
        std::vector<std::string> got;
        {
            PlanBuild pb;
            UIotScan sc(nullptr, 0, reinterpret_cast<Eval*>(&trigger), true);
            char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
            sc.init(ws);
            UIotState* is = sc.is(ws);
            is->u.node_id = uint16_t(my_node_id + 1);  // the let as another node holds it
            is->u.sto_no = old->STORE_NO;
            is->let_gsto = g;
            is->stop_gsto = 0;
            is->key_types = RROW_CHAR_KEY;
            is->key_cols = 1;
            ASSERT_EQ(sc.begin(ws), 1);
            while (sc.next(ws)) got.push_back(iot_cols(is->u.row, is->u.row_len)[0]);
            sc.stop(ws);
            sc.clean(ws);
            mc_free(ws);
        }
        as(own);
        ASSERT_TRUE(trigger.done);
        EXPECT_EQ(store_state(old), STORE_COPY);
        std::vector<std::string> want;
        for (int i = 0; i < ROWS; i++) want.push_back("k" + std::to_string(100 + i));
        EXPECT_EQ(got, want) << "each row once, in key order";
        const uint32_t lid = uint32_t(r->trans_id & 0xFFFFFF);
        std::map<std::string, uint32_t> live = lock_ids(get_store(get_tmp_gstore(g)->STORE_NO[0]));
        const uint32_t upper = get_tmp_gstore(g)->NEXT_NO;
        ASSERT_NE(upper, 0u);
        std::map<std::string, uint32_t> up = lock_ids(get_store(get_tmp_gstore(upper)->STORE_NO[0]));
        live.insert(up.begin(), up.end());
        ASSERT_EQ(live.size(), size_t(ROWS));
        for (auto& [k, l] : live) EXPECT_EQ(l, lid) << k << " in the live lets";
        std::map<std::string, uint32_t> frozen = lock_ids(old);
        for (int i = at; i < ROWS; i++)
            EXPECT_NE(frozen["k" + std::to_string(100 + i)], lid) << i << " in the frozen store";
        commit(r);
    }
}

}  // namespace
