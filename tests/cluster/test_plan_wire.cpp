// test_plan_wire.cpp: plan sub-trees and key-range sets through real call messages. Every
// node kind with a layout round-trips to a tree that writes the same bytes again, with
// its fields, children and references to itself or to nodes above it resolved to the
// rebuilt nodes; key sets keep their markers, null parts and expressions; nodes the
// format cannot carry faithfully are refused before sending; a truncated, mutated or too
// deep stream is refused with a level-3 error, never a crash.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/plan_wire_msg.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/group/aggr.h"
#include "exec/row_set/distinct.h"
#include "exec/ejector/ej_collector.h"
#include "exec/group/hash_group.h"
#include "exec/join/hash_join.h"
#include "exec/subquery/hash_link.h"
#include "exec/join/index_join.h"
#include "exec/subquery/index_link.h"
#include "exec/hierarchy/level_tree.h"
#include "exec/join/nest_join.h"
#include "exec/order/order_by.h"
#include "exec/row_set/set_oper.h"
#include "exec/group/sort_group.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry.h"
#include "exec/scan/table_scans.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "exec/scan/scan_keys.h"
#include "storage/sort/sort.h"
#include "types/registry.h"
#include "types/registry_setup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Allocates an expression node in the current memory context. The memory is zeroed and no
// constructor runs, so any field a caller does not set stays zero or null; only tag and type are
// filled in here. Nothing in these tests frees the nodes one by one.
template <typename T>
T* enode(int tag, TypeID type) {
    T* n = static_cast<T*>(mc_alloc0(curr_mem(), sizeof(T)));
    n->tag = tag;
    n->type = type;
    return n;
}

// The value is marked as a fixed four-byte variable before the integer is stored. Tests tell
// constants apart by this number after a round trip, so most callers pass distinct values.
Eval* k_i4(int32_t v) {
    auto* k = enode<EvalConst>(EVAL_CONST, TYPE_I4);
    var_set_fixed(&k->value, 4);
    k->value.val.i4 = v;
    return k;
}

// Column col of node s's output row (897 while s is in the message).
Eval* col_of(Scan* s, int col) {
    // The column number is stored unchecked, which the refusal tests rely on: they build
    // references one past the last output, such as column 3 of a node with columns 0 to 2, and
    // expect the reader to catch them.
    auto* e = enode<EvalScanData>(EVAL_SCAN_DATA, TYPE_I4);
    e->scan = s;
    e->col_no = col;
    return e;
}

// An empty list still allocates one slot, so the result is an array to point at even when there is
// nothing in it. The length is not stored; callers pass it to the node's constructor separately
// and the two must agree.
Eval** arr(std::initializer_list<Eval*> v) {
    auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (v.size() ? v.size() : 1)));
    int i = 0;
    for (Eval* e : v) a[i++] = e;
    return a;
}

// Builds n constants counting up from base: consts(3, 1100) gives 1100, 1101 and 1102. As in arr,
// n = 0 still allocates one slot.
Eval** consts(int n, int base) {
    auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(n ? n : 1)));
    for (int i = 0; i < n; i++) a[i] = k_i4(base + i);
    return a;
}

// Runs the constructor by placement new on zeroed memory from the current memory context. The
// storage belongs to that context, so a node made here must not be deleted, and no test calls its
// destructor.
template <class T, class... A>
T* make(A&&... args) {
    return new (mc_alloc0(curr_mem(), sizeof(T))) T(static_cast<A&&>(args)...);
}

// Key bounds: n pairs of p parts, low parts the constants 10 * i + j, high parts open.
struct Keys {
    // Both arrays hold n keys and are paired by index: key i of lows and key i of highs bound one
    // range. The part count p is not kept here, yet ikey_at needs it to find a key, so callers
    // must pass the same p they gave key_set.
    IKey* lows;
    IKey* highs;
    int n;
};
Keys key_set(int n, int p) {
    Keys k{make_ikeys(curr_mem(), n, p), make_ikeys(curr_mem(), n, p), n};
    for (int i = 0; i < n; i++) {
        IKey* lo = ikey_at(k.lows, i, p);
        IKey* hi = ikey_at(k.highs, i, p);
        // The used part count is set on each key separately from the room for p parts, so a test
        // can later shorten one key without disturbing its neighbours.
        lo->count = hi->count = p;
        for (int j = 0; j < p; j++) {
            // Each low part gets its own number as long as p is at most 10: range 2, part 1 holds
            // 10 * 2 + 1 = 21, the value the key-set test looks for after reading back.
            lo->parts[j] = k_i4(10 * i + j);
            hi->parts[j] = ikey_marker(IKEY_HIGH_OPEN);
        }
    }
    return k;
}

// The plainest leaf used as a child in these tests: one partition range with one part, no
// sub-partition keys and one constant filter. Outputs start at 100 * tab, so scans of different
// tables differ in their constants as well as in tab_id. step comes back as node_no and slot as
// para.
SeqScan* seq(int tab, int ncols, uint16_t step = 3, uint8_t slot = 1) {
    Keys p = key_set(1, 1);
    return make<SeqScan>(curr_mem(), 1, tab, consts(ncols, 100 * tab), ncols, p.lows, p.highs, p.n, nullptr, nullptr, 0,
                         k_i4(1), nullptr, false, step, slot);
}

// An index scan with no partition keys but two key ranges of two parts each, the counterpart to
// seq. for_update is true and read_current false, so a reader that swapped the two flags would
// show up in the scan test.
BtIdxScan* bt(int tab, int ncols) {
    Keys k = key_set(2, 2);
    auto* s = make<BtIdxScan>(curr_mem(), 1, tab, 7, consts(ncols, 200), ncols, nullptr, nullptr, 0, nullptr, nullptr,
                              0, k.lows, k.highs, k.n, k_i4(5), nullptr, k_i4(6), true, false, uint16_t(9), uint8_t(2));
    // index_order is not a constructor argument here, so it is set on the finished node; the
    // rebuilt scan must show that the reader restores it as well.
    s->index_order = 1;
    return s;
}

// Builds ordering items in one array that is also linked through next, with the last item ending
// the chain. Settings alternate so that neighbours differ: even positions get dir 1 and
// nulls_first false, odd positions dir 0 and nulls_first true. For items({4, 5}) the second item
// has column 5 and nulls_first true. Every caller passes at least one column.
CmpItem* items(std::initializer_list<int> cols) {
    auto* v = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * cols.size()));
    int i = 0;
    for (int c : cols) {
        v[i].col = c;
        v[i].dir = i % 2 ? 0 : 1;
        v[i].cmp = get_sys_type(TYPE_I4)->cmp;
        v[i].nulls_first = i % 2 == 1;
        v[i].next = size_t(i + 1) < cols.size() ? &v[i + 1] : nullptr;
        i++;
    }
    return v;
}

// Picks the first built-in aggregate that takes extra arguments, stepping over null entries in the
// table. It returns null if there is none, so the caller asserts on the result before using it.
Aggre* aggr_with_extra() {
    for (Aggre* a : buildin_aggrs)
        if (a && a->extra_args > 0) return a;
    return nullptr;
}

// The static helpers form a loop: written turns a writer call into one joined message, payload
// takes its bytes without the header, of_bytes puts bytes back into a message, and plan_from reads
// a tree from it. round_trip runs the loop and writes the result again. Tests edit the byte vector
// between the two halves to make damaged streams.
struct PlanWire : ::testing::Test {
    PlanBuild pb;
    // gtest runs this before every test, so both calls are repeated within one process. The
    // registry must be ready before helpers such as items ask get_sys_type for a comparator, and
    // the pools before the first message buffer is allocated.
    void SetUp() override {
        ensure_type_registry();
        init_msg_pools();
    }
    // The type is set so that the buffer is a proper call message; the checks look only at the
    // bytes after the header. The caller owns the buffer and frees it, or hands it to written's
    // merge step.
    static MsgBuff* call_msg() {
        MsgBuff* b = alloc_udp_lbuff(0);
        msg_set_type(b, 42);
        return b;
    }
    // Runs a writer on a new message and returns it joined into one buffer, which the caller must
    // free. w takes the current buffer by reference because a writer that fills one moves on to a
    // new fragment; head keeps the start of the chain. If w throws, the merge and the free are
    // skipped, so tests that expect a writer to refuse hold their own head instead.
    template <class W>
    static MsgBuff* written(W w, int* frags = nullptr) {
        MsgBuff* head = call_msg();
        MsgBuff* cur = head;
        w(cur);
        msg_close(cur);
        // Fragments are counted along the chain before the merge, since afterwards only the joined
        // message is left and head is freed.
        if (frags) {
            *frags = 0;
            for (MsgBuff* b = head; b; b = b->next_frag) (*frags)++;
        }
        MsgBuff* m = merge_udp_buffs(head);
        free_udp_buff(head);
        return m;
    }
    static MsgBuff* of_bytes(const Bytes& b) {
        return written([&](MsgBuff*& cur) {
            // An empty vector may have a null data pointer, so nothing is put in that case and the
            // message is just its header. The truncation test needs this for its first cut of zero
            // bytes.
            if (!b.empty()) msg_put_any(cur, b.data(), int(b.size()));
        });
    }
    static Bytes payload(MsgBuff* m) {
        const uint8_t* p = msg_bytes(m) + MSG_HDR_SIZE;
        // msg_len counts the header too, so it is taken off the length as well as skipped at the
        // start. The bytes are copied out, which lets callers free the message straight away.
        return Bytes(p, p + (msg_len(m) - MSG_HDR_SIZE));
    }
    static Bytes plan_bytes(Scan* s) {
        MsgBuff* m = written([&](MsgBuff*& cur) { msg_put_plan(nullptr, cur, s); });
        Bytes b = payload(m);
        free_udp_buff(m);
        return b;
    }
    // Reads a plan from the bytes; the whole stream must be used.
    static Scan* plan_from(const Bytes& b) {
        MsgBuff* m = of_bytes(b);
        Scan* s = msg_get_plan(m);
        // The cursor counts from the end of the header, so after a complete read it equals the
        // number of payload bytes. A reader that stopped early or skipped a field would otherwise
        // go unnoticed. This is a non-fatal check so that the message is still freed.
        EXPECT_EQ(msg_cursor(m), int32_t(b.size()));
        free_udp_buff(m);
        return s;
    }
    // Writes, reads back, and checks that the rebuilt tree writes the same bytes.
    static Scan* round_trip(Scan* s) {
        Bytes b = plan_bytes(s);
        Scan* back = plan_from(b);
        // Equal bytes show that whatever the writer sends was put back where the writer looks for
        // it. They cannot show a field that neither side handles, which is why the tests also
        // check fields on the returned tree.
        EXPECT_EQ(plan_bytes(back), b);
        return back;
    }
    // Runs f and returns the error number it raised, or 0 if it raised none. level is written only
    // when something was raised, so a caller's starting value survives a clean run; the mutation
    // test depends on that. Exceptions other than OMEx pass through and fail the test.
    template <class F>
    static int raised(F f, int* level = nullptr) {
        try {
            f();
            return 0;
        } catch (OMEx&) {
            // The exception object is not consulted: number and level are kept in the current
            // thread's state. They must be read before clear_error_slot, which is called so that
            // one expected refusal does not leak into the next check.
            int n = _curr_thd->err_no;
            if (level) *level = _curr_thd->err_level;
            clear_error_slot();
            return n;
        }
    }
};

// ------------------------------------------------------------------ key-range sets
TEST_F(PlanWire, KeySetsKeepMarkersNullPartsAndExpressions) {
    // empty set: four bytes, nothing allocated, the caller's pointers untouched
    MsgBuff* m = written([&](MsgBuff*& cur) { msg_put_ikeys(nullptr, cur, nullptr, nullptr, 0); });
    EXPECT_EQ(payload(m), (Bytes{0, 0, 0, 0}));
    // lo starts as an arbitrary non-null address that is never followed. If the reader stored
    // anything for an empty set, even null, the comparison below would see it; a null start could
    // not show that.
    IKey* lo = reinterpret_cast<IKey*>(&m);
    IKey* hi = nullptr;
    EXPECT_EQ(msg_get_ikeys(m, lo, hi), 0);
    EXPECT_EQ(lo, reinterpret_cast<IKey*>(&m));
    EXPECT_EQ(hi, nullptr);
    free_udp_buff(m);

    // open at both ends over two columns: p = 2 for both, markers only
    Keys open{make_ikeys(curr_mem(), 1, 2), make_ikeys(curr_mem(), 1, 2), 1};
    open.lows->count = open.highs->count = 2;
    open.lows->parts[0] = open.lows->parts[1] = ikey_marker(IKEY_LOW_OPEN);
    open.highs->parts[0] = open.highs->parts[1] = ikey_marker(IKEY_HIGH_OPEN);
    m = written([&](MsgBuff*& cur) { msg_put_ikeys(nullptr, cur, open.lows, open.highs, 1); });
    Bytes want;
    // The values in order are the range count 1, the part count 2, then the low key as its own
    // count 2 with markers -1 and -1, and the high key as count 2 with markers 1 and 1. Eight
    // four-byte little-endian numbers make 32 bytes.
    for (int32_t v : {1, 2, 2, -1, -1, 2, 1, 1}) {
        uint8_t b[4];
        put_u32le(b, uint32_t(v));
        want.insert(want.end(), b, b + 4);
    }
    EXPECT_EQ(payload(m), want);
    free_udp_buff(m);

    // a null part travels as marker 0 and an empty expression and arrives null; a key with
    // no parts is its count alone; expressions come back as expressions
    Keys k = key_set(3, 2);
    // The two odd keys sit in different ranges and on different sides, so the complete keys read
    // after them show that the reader kept its place. All lookups go on using p = 2, also for the
    // key whose count is now 0.
    ikey_at(k.lows, 1, 2)->parts[1] = nullptr;
    ikey_at(k.highs, 2, 2)->count = 0;
    m = written([&](MsgBuff*& cur) { msg_put_ikeys(nullptr, cur, k.lows, k.highs, 3); });
    lo = hi = nullptr;
    ASSERT_EQ(msg_get_ikeys(m, lo, hi), 3);
    // All of the payload must be consumed, which catches a null part or an empty key that is read
    // with the wrong length even when the values checked below happen to match.
    EXPECT_EQ(msg_cursor(m), int32_t(msg_len(m) - MSG_HDR_SIZE));
    EXPECT_EQ(ikey_at(lo, 1, 2)->parts[1], nullptr);
    EXPECT_EQ(ikey_at(hi, 2, 2)->count, 0);
    EXPECT_EQ(ikey_part_marker(ikey_at(hi, 0, 2)->parts[1]), 1);
    Eval* e = ikey_at(lo, 2, 2)->parts[1];
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->tag, EVAL_CONST);
    EXPECT_EQ(static_cast<EvalConst*>(e)->value.val.i4, 21);
    free_udp_buff(m);

    // a set written pair by pair with the one-key writer has the same bytes
    Bytes whole = [&] {
        MsgBuff* w = written([&](MsgBuff*& cur) { msg_put_ikeys(nullptr, cur, k.lows, k.highs, 3); });
        Bytes b = payload(w);
        free_udp_buff(w);
        return b;
    }();
    m = written([&](MsgBuff*& cur) {
        // The one-key writer adds no header of its own, so the range count and the part count are
        // put by hand first. Low and high keys then alternate range by range; writing all lows
        // followed by all highs would give other bytes.
        msg_put_i4(cur, 3);
        msg_put_i4(cur, 2);
        for (int i = 0; i < 3; i++) {
            msg_put_ikey(nullptr, cur, ikey_at(k.lows, i, 2));
            msg_put_ikey(nullptr, cur, ikey_at(k.highs, i, 2));
        }
    });
    EXPECT_EQ(payload(m), whole);
    free_udp_buff(m);
}

// The part count of a set comes from its first low key and is an upper limit for every other key.
// Both sides must enforce it, because the reader makes room for that many parts before it sees the
// individual counts.
TEST_F(PlanWire, KeyWithMorePartsThanTheFirstIsRefusedOnBothSides) {
    Keys k = key_set(2, 1);
    Keys wide = key_set(1, 3);
    // the high array's bounds have three parts, the low array's one
    MsgBuff* head = call_msg();
    MsgBuff* cur = head;
    // The low key has one part, so the set is sent with p = 1 and the high key's three parts
    // exceed it. The test keeps head itself because the writer is expected to throw part way
    // through.
    EXPECT_EQ(raised([&] { msg_put_ikeys(nullptr, cur, k.lows, wide.highs, 1); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(head);
    // a stream claiming p = 1 and then a bound of 2 parts
    MsgBuff* m = written([&](MsgBuff*& cur2) {
        msg_put_i4(cur2, 1);
        msg_put_i4(cur2, 1);
        // This low key claims two parts under p = 1. Its two markers and a proper high key of one
        // part follow, so the stream is complete and the refusal is due to the count, not to
        // running out of bytes.
        msg_put_i4(cur2, 2);
        msg_put_i4(cur2, -1);
        msg_put_i4(cur2, -1);
        msg_put_i4(cur2, 1);
        msg_put_i4(cur2, 1);
    });
    IKey* lo = nullptr;
    IKey* hi = nullptr;
    EXPECT_EQ(raised([&] { msg_get_ikeys(m, lo, hi); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
}

// ------------------------------------------------------------------ scans
TEST_F(PlanWire, ScansRoundTripWithIdsKeySetsFiltersAndFlags) {
    SeqScan* s = seq(11, 3, 4, 2);
    // Column 2 is the last of the scan's three outputs, the highest number that may still be
    // accepted. The node is referred to from inside itself, so the reader has to resolve the
    // reference to the scan it is still building.
    s->post_filter = col_of(s, 2);  // reads the node's own output
    auto* back = dynamic_cast<SeqScan*>(round_trip(s));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->db_id, 1);
    EXPECT_EQ(back->tab_id, 11);
    EXPECT_EQ(back->col_num, 3);
    EXPECT_EQ(back->node_no, 4);
    EXPECT_EQ(back->para, 2);
    EXPECT_EQ(back->degree, 1);
    EXPECT_EQ(back->parti_key_num, 1);
    EXPECT_EQ(back->subparti_key_num, 0);
    EXPECT_EQ(back->subparti_low_keys, nullptr);
    // The table pointer is not part of the message; the rebuilt scan carries only the ids and must
    // have its table attached later. The absent sub-partition keys likewise arrive as a count of 0
    // and a null pointer.
    EXPECT_EQ(back->table, nullptr);
    ASSERT_EQ(back->post_filter->tag, EVAL_SCAN_DATA);
    EXPECT_EQ(static_cast<EvalScanData*>(back->post_filter)->scan, back);

    BtIdxScan* b = bt(12, 2);
    auto* bb = dynamic_cast<BtIdxScan*>(round_trip(b));
    ASSERT_NE(bb, nullptr);
    EXPECT_EQ(bb->idx_id, 7);
    EXPECT_EQ(bb->key_range_num, 2);
    EXPECT_EQ(bb->for_update, 1);
    EXPECT_EQ(bb->read_current, 0);
    EXPECT_EQ(bb->index_order, 1);
    ASSERT_NE(bb->idx_filter, nullptr);

    Keys ik = key_set(2, 3);
    auto* io = make<IotIdxScan>(curr_mem(), 1, 14, consts(2, 0), 2, ik.lows, ik.highs, ik.n, k_i4(1), nullptr, true,
                                uint16_t(5), uint8_t(3));
    auto* iob = dynamic_cast<IotIdxScan*>(round_trip(io));
    ASSERT_NE(iob, nullptr);
    EXPECT_EQ(iob->tab_id, 14);
    EXPECT_EQ(iob->key_range_num, 2);
    EXPECT_EQ(iob->low_keys->count, 3);
    EXPECT_EQ(iob->for_update, 1);
    EXPECT_EQ(iob->para, 3);

    XVector1K<long long> pos;
    // The third position, 2 to the power 40, does not fit in 32 bits, so it would come back
    // changed if positions were cut to four bytes on the way.
    for (long long p : {5LL, 9LL, 1LL << 40}) pos.append(p);
    auto* t = make<TidScan>(curr_mem(), 1, 13, consts(1, 0), 1, pos, nullptr, k_i4(2), false, uint16_t(2), uint8_t(1));
    auto* tb = dynamic_cast<TidScan*>(round_trip(t));
    ASSERT_NE(tb, nullptr);
    ASSERT_EQ(tb->row_positions.size(), 3);
    EXPECT_EQ(tb->row_positions[2], 1LL << 40);
}

// The full-text, index-organised sequential and bitmap scans travel as their own kinds;
// the bitmap scan's search stays behind, and the rebuilt scan reads its table whole
// through the filter that holds the whole restriction.
TEST_F(PlanWire, FullTextIotSequentialAndBitmapScansRoundTripAsTheirOwnKinds) {
    Keys p = key_set(1, 1), q = key_set(2, 1);
    // The two partition-level key sets have different sizes, one range and two, so exchanging them
    // between writer and reader would be seen in the counts. The single index number 9 is expected
    // in both ft_index_id and idx_id.
    auto* ft = make<FtIdxScan>(curr_mem(), 1, 15, 9, consts(2, 0), 2, p.lows, p.highs, p.n, q.lows, q.highs, q.n,
                               k_i4(77), k_i4(1), nullptr, true, uint16_t(6), uint8_t(2));
    ft->post_filter = col_of(ft, 1);
    EXPECT_TRUE(plan_wire_sendable(ft));
    auto* fb = dynamic_cast<FtIdxScan*>(round_trip(ft));
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->tag, TAG_FTIDX_SCAN);
    EXPECT_EQ(fb->tab_id, 15);
    EXPECT_EQ(fb->ft_index_id, 9);
    EXPECT_EQ(fb->idx_id, 9);
    EXPECT_EQ(fb->parti_key_num, 1);
    EXPECT_EQ(fb->subparti_key_num, 2);
    ASSERT_NE(fb->ft_pattern, nullptr);
    EXPECT_EQ(static_cast<EvalConst*>(fb->ft_pattern)->value.val.i4, 77);
    EXPECT_EQ(fb->for_update, 1);
    EXPECT_EQ(fb->node_no, 6);
    EXPECT_EQ(fb->table, nullptr);
    EXPECT_EQ(static_cast<EvalScanData*>(fb->post_filter)->scan, fb);

    auto* io = make<IotSeqScan>(curr_mem(), 1, 16, consts(3, 0), 3, p.lows, p.highs, p.n, nullptr, nullptr, 0, k_i4(2),
                                nullptr, false, uint16_t(4), uint8_t(1));
    Bytes iob = plan_bytes(io);
    EXPECT_TRUE(plan_wire_sendable(io));
    auto* ib = dynamic_cast<IotSeqScan*>(round_trip(io));
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ib->tag, TAG_IOT_SEQ_SCAN);
    EXPECT_EQ(ib->tab_id, 16);
    EXPECT_EQ(ib->col_num, 3);
    ASSERT_NE(ib->filter2, nullptr);
    // the same fields as the heap table's sequential scan, ending with the flag byte
    SeqScan* heap = make<SeqScan>(curr_mem(), 1, 16, consts(3, 0), 3, p.lows, p.highs, p.n, nullptr, nullptr, 0,
                                  k_i4(2), nullptr, false, uint16_t(4), uint8_t(1));
    Bytes hb = plan_bytes(heap);
    ASSERT_EQ(hb.size(), iob.size());
    // The first four bytes are the node's tag, the one place where the two kinds may differ.
    // Everything after them must match, so a change to the layout of one scan has to be made to
    // the other as well.
    EXPECT_EQ(Bytes(hb.begin() + 4, hb.end()), Bytes(iob.begin() + 4, iob.end()));

    // Only the tag and the index number are filled in. That is enough because the search is not
    // sent: the rebuilt scan is expected to have null bmp_keys and a scan in whole instead, which
    // the sending node does not have.
    auto* set = static_cast<IdxKeySet*>(mc_alloc0(curr_mem(), sizeof(IdxKeySet)));
    set->tag = TAG_IDX_KEY_SET;
    set->index_id = 3;
    auto* bm = make<BmpIdxScan>(curr_mem(), 1, 17, consts(2, 0), 2, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                reinterpret_cast<Node*>(set), k_i4(3), k_i4(4), false, uint16_t(8), uint8_t(1));
    EXPECT_EQ(bm->whole, nullptr);
    EXPECT_TRUE(plan_wire_sendable(bm));
    auto* bb = dynamic_cast<BmpIdxScan*>(round_trip(bm));
    ASSERT_NE(bb, nullptr);
    EXPECT_EQ(bb->tag, TAG_BMPIDX_SCAN);
    EXPECT_EQ(bb->tab_id, 17);
    EXPECT_EQ(bb->bmp_keys, nullptr);
    ASSERT_NE(bb->whole, nullptr);
    EXPECT_EQ(bb->whole->tab_id, 17);
    // whole shares the outputs and filters with the bitmap scan instead of holding copies. The
    // pointers must be equal, so changing one of these expressions changes it for both scans.
    EXPECT_EQ(bb->whole->targets, bb->targets);
    EXPECT_EQ(bb->whole->filter2, bb->filter2);
    EXPECT_EQ(bb->whole->post_filter, bb->post_filter);
    EXPECT_EQ(bb->whole->parti_key_num, 0);

    // a full-text scan without its pattern is not that operator
    ft->ft_pattern = nullptr;
    MsgBuff* head = call_msg();
    MsgBuff* cur = head;
    EXPECT_EQ(raised([&] { msg_put_plan(nullptr, cur, ft); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(head);
}

// ------------------------------------------------------------------ joins, sets, sub-queries
TEST_F(PlanWire, JoinsSetOperationsAndSubQueriesRoundTrip) {
    // a nested-loop join planned as a right join arrives as a left join, children swapped
    SeqScan* a = seq(1, 2);
    SeqScan* b = seq(2, 1);
    // The outputs keep their order although the children change places: outputs 0 and 1 read table
    // 1 and output 2 reads table 2. After the swap table 2 is the outer child, so output 0 must
    // resolve to inner and output 2 to outer. round_trip still finds equal bytes, because the
    // rebuilt left join is written as it stands.
    auto* nj = make<NestJoin>(3, arr({col_of(a, 0), col_of(a, 1), col_of(b, 0)}), a, b, k_i4(1), nullptr, JOIN_RIGHT,
                              true, uint16_t(5), uint8_t(1));
    auto* nb = dynamic_cast<NestJoin*>(round_trip(nj));
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(nb->jtype, JOIN_LEFT);
    EXPECT_EQ(nb->outer->tag, TAG_SEQ_SCAN);
    EXPECT_EQ(static_cast<TabScan*>(nb->outer)->tab_id, 2);
    EXPECT_EQ(static_cast<TabScan*>(nb->inner)->tab_id, 1);
    // a child written once, referred to from the parent's outputs, resolves to one node
    EXPECT_EQ(static_cast<EvalScanData*>(nb->targets[0])->scan, nb->inner);
    EXPECT_EQ(static_cast<EvalScanData*>(nb->targets[2])->scan, nb->outer);

    SeqScan* p = seq(3, 2);
    SeqScan* q = seq(4, 2);
    // Each key array has two entries, and the check looks at the second one, so an array read one
    // entry short would be noticed. The keys must resolve to the rebuilt children, not to the
    // nodes that were sent.
    auto* hj = make<HashJoin>(2, arr({col_of(p, 0), col_of(q, 1)}), p, q, 2, arr({col_of(p, 0), col_of(p, 1)}),
                              arr({col_of(q, 0), col_of(q, 1)}), nullptr, k_i4(1), JOIN_FULL, uint16_t(6), uint8_t(1));
    auto* hb = dynamic_cast<HashJoin*>(round_trip(hj));
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(hb->key_num, 2);
    EXPECT_EQ(hb->jtype, JOIN_FULL);
    EXPECT_EQ(static_cast<EvalScanData*>(hb->build_keys[1])->scan, hb->build);

    BtIdxScan* ix = bt(5, 2);
    SeqScan* bs = seq(6, 2);
    // Unlike the nested-loop join, this join keeps JOIN_RIGHT, since its children have fixed
    // roles: one is probed through its index and the other is batched. The hash keys of each side
    // must resolve to the child of that side.
    auto* ij = make<IndexJoin>(curr_mem(), 2, arr({col_of(ix, 0), col_of(bs, 1)}), ix, bs, 1, arr({col_of(bs, 0)}), 1,
                               arr({col_of(ix, 1)}), arr({col_of(bs, 1)}), nullptr, nullptr, JOIN_RIGHT, uint16_t(7),
                               uint8_t(1));
    auto* ib = dynamic_cast<IndexJoin*>(round_trip(ij));
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ib->index->tag, TAG_BTIDX_SCAN);
    EXPECT_EQ(ib->jtype, JOIN_RIGHT);
    EXPECT_EQ(static_cast<EvalScanData*>(ib->index_hash_keys[0])->scan, ib->index);
    EXPECT_EQ(static_cast<EvalScanData*>(ib->batched_hash_keys[0])->scan, ib->batched);

    auto* so = make<SetOper>(curr_mem(), seq(7, 2), seq(8, 2), SETOP_EXCEPT, true, uint16_t(8), uint8_t(1));
    auto* sb = dynamic_cast<SetOper*>(round_trip(so));
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->op, SETOP_EXCEPT);
    EXPECT_EQ(sb->all, 1);

    SeqScan* in = seq(9, 2);
    // The rebuilt sub-query's estimate is compared with that of its own rebuilt input rather than
    // with 42, so what is checked is that the two agree after the trip.
    in->result_num = 42;
    auto* sq = make<SubQry>(2, arr({col_of(in, 1), col_of(in, 0)}), in);
    // The filter reads the sub-query's own outputs, while the collector above reads the same
    // outputs from outside. Both references must end at the one rebuilt sub-query.
    sq->filter2 = col_of(sq, 0);
    auto* coll = make<EjCollector>(2, arr({col_of(sq, 0), col_of(sq, 1)}), static_cast<Scan*>(sq));
    auto* cb = dynamic_cast<EjCollector*>(round_trip(coll));
    ASSERT_NE(cb, nullptr);
    auto* qb = dynamic_cast<SubQry*>(cb->child);
    ASSERT_NE(qb, nullptr);
    EXPECT_EQ(qb->result_num, qb->input->result_num);
    EXPECT_EQ(static_cast<EvalScanData*>(qb->filter2)->scan, qb);
    EXPECT_EQ(static_cast<EvalScanData*>(cb->targets[1])->scan, qb);
}

TEST_F(PlanWire, SubLinkOperatorsKeepTheirKeysAndSettings) {
    SortCmpFn i4cmp = get_sys_type(TYPE_I4)->cmp;
    auto* cmps = static_cast<SortCmpFn*>(mc_alloc0(curr_mem(), sizeof(SortCmpFn) * 2));
    cmps[0] = cmps[1] = i4cmp;
    auto* cols = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * 2));
    cols[0] = 1;
    cols[1] = 0;
    // NOT IN: the compared values are the keys themselves, and must stay one array
    SeqScan* o = seq(1, 2);
    SeqScan* i = seq(2, 2);
    // The same array is passed as the compared expressions and as the keys. After reading, the two
    // pointers must again be equal and not merely have equal contents; the EXISTS case below
    // checks that separate arrays stay separate.
    Eval** ce = arr({col_of(o, 0), col_of(o, 1)});
    auto* hl =
        make<HashLink>(SUBLK_ALL, ROP_NE, o, i, 2, ce, cols, cmps, 2, ce, k_i4(1), nullptr, uint16_t(3), uint8_t(1));
    hl->dir = 1;
    auto* hb = dynamic_cast<HashLink*>(round_trip(hl));
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(hb->dir, 1);
    EXPECT_EQ(hb->key_exprs, hb->cmp_exprs);
    EXPECT_EQ(hb->cmp_cols[0], 1);
    EXPECT_EQ(hb->cmp_funcs[1], i4cmp);
    // EXISTS with separate keys
    SeqScan* o2 = seq(3, 2);
    SeqScan* i2 = seq(4, 2);
    auto* hl2 = make<HashLink>(SUBLK_EXISTS, ROP_EQ, o2, i2, 1, arr({col_of(o2, 0)}), cols, cmps, 1,
                               arr({col_of(o2, 1)}), nullptr, k_i4(1), uint16_t(3), uint8_t(1));
    auto* hb2 = dynamic_cast<HashLink*>(round_trip(hl2));
    ASSERT_NE(hb2, nullptr);
    EXPECT_NE(hb2->key_exprs, hb2->cmp_exprs);

    BtIdxScan* ox = bt(5, 2);
    SeqScan* iy = seq(6, 2);
    // Here the outer side is the index scan and the direction is 0, while the key expression reads
    // the inner side. match_type and match_unique are not constructor arguments and are set
    // afterwards, so the checks show that they travel too.
    auto* il = make<IndexLink>(SUBLK_ANY, ROP_EQ, static_cast<Scan*>(ox), static_cast<Scan*>(iy), 1,
                               arr({col_of(ox, 0)}), cols, cmps, 1, arr({col_of(ox, 1)}), 0, 1, arr({col_of(iy, 0)}),
                               nullptr, uint16_t(4), uint8_t(1));
    il->match_type = 3;
    il->match_unique = 1;
    auto* ib = dynamic_cast<IndexLink*>(round_trip(il));
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ib->dir, 0);
    EXPECT_EQ(ib->idx_key_num, 1);
    EXPECT_EQ(ib->match_type, 3);
    EXPECT_EQ(ib->match_unique, 1);
    EXPECT_EQ(static_cast<EvalScanData*>(ib->idx_key_exprs[0])->scan, ib->inner);

    // batching the outer rows (direction 1) needs the index scan under the sub-query's
    // plan; a plan without one is refused when read, not when it runs
    auto link = [&](Scan* outer, Scan* inner, int dir) {
        // Builds a link with no compared values, so the three arrays for them are null with a
        // count of 0. One constant key is given on each side, leaving the children and the
        // direction as the only things that vary between the cases.
        return make<IndexLink>(SUBLK_EXISTS, ROP_EQ, outer, inner, 0, nullptr, nullptr, nullptr, 1, arr({k_i4(1)}), dir,
                               1, arr({k_i4(2)}), nullptr, uint16_t(4), uint8_t(1));
    };
    Scan* under = make<SubQry>(2, consts(2, 0), static_cast<Scan*>(bt(7, 2)));
    auto* ok = dynamic_cast<IndexLink*>(round_trip(link(seq(8, 1), under, 1)));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->index_under_inner()->tag, TAG_BTIDX_SCAN);
    // The first case has direction 1 over a sub-query whose input is a sequential scan; the second
    // has direction 0 and sequential scans on both sides. plan_bytes succeeds for both, so the
    // writer lets them pass and the reader does the refusing.
    for (auto* bad : {link(seq(9, 1), make<SubQry>(2, consts(2, 0), static_cast<Scan*>(seq(10, 2))), 1),
                      link(seq(11, 1), seq(12, 2), 0)}) {
        MsgBuff* m = of_bytes(plan_bytes(bad));
        EXPECT_EQ(raised([&] { msg_get_plan(m); }), ERR_RPC_PARAM_BAD);
        free_udp_buff(m);
    }
}

// ------------------------------------------------------------------ grouping and ordering
TEST_F(PlanWire, GroupingNodesKeepEveryOutputTheirAggregatesAndOrderings) {
    Aggre* plain = get_aggregate(1);
    Aggre* extra = aggr_with_extra();
    ASSERT_NE(extra, nullptr);
    SeqScan* c = seq(1, 3);
    // sort group: 1 key, 1 carried column, 2 aggregates, the second ordered by 2 items
    Eval** ex = consts(6, 0);
    auto* descs = static_cast<Aggre**>(mc_alloc0(curr_mem(), sizeof(Aggre*) * 2));
    descs[0] = plain;
    descs[1] = extra;
    auto* dist = static_cast<bool*>(mc_alloc0(curr_mem(), 2));
    dist[0] = true;
    auto* orders = static_cast<CmpItem**>(mc_alloc0(curr_mem(), sizeof(CmpItem*) * 2));
    // Only the second aggregate has an ordering and an extra argument; the entries of the first
    // stay null. The reader must keep these gaps, or the settings would move to the wrong
    // aggregate.
    orders[1] = items({4, 5});
    auto* xs = static_cast<List**>(mc_alloc0(curr_mem(), sizeof(List*) * 2));
    xs[1] = lappend(nullptr, k_i4(77));
    auto* sg = make<SortGroup>(curr_mem(), static_cast<Scan*>(c), 1, 1, 2, ex, items({0}), descs, dist, 12.5,
                               uint16_t(5), uint8_t(1), orders, xs, 2);
    sg->having = col_of(sg, 2);
    auto* sb = dynamic_cast<SortGroup*>(round_trip(sg));
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->col_num, 6);
    EXPECT_EQ(sb->n_order, 2);
    EXPECT_EQ(sb->result_num, 12.5);
    // The descriptor must be the very entry of the built-in table, not a copy. In the same way the
    // comparators of the ordering items must come back as the type's own function.
    EXPECT_EQ(sb->descs[1], extra);
    EXPECT_TRUE(sb->distinct[0]);
    EXPECT_EQ(sb->orders[0], nullptr);
    ASSERT_NE(sb->orders[1], nullptr);
    EXPECT_EQ(sb->orders[1]->next->col, 5);
    EXPECT_EQ(sb->orders[1]->next->nulls_first, true);
    EXPECT_EQ(sb->orders[1]->cmp, get_sys_type(TYPE_I4)->cmp);
    EXPECT_EQ(length(sb->extra[1]), 1);
    EXPECT_EQ(static_cast<EvalScanData*>(sb->having)->scan, sb);

    // hash group with carried columns
    Eval** hx = consts(4, 10);
    auto* kt = static_cast<TypeID*>(mc_alloc0(curr_mem(), sizeof(TypeID)));
    kt[0] = TYPE_I4;
    auto* kc = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), sizeof(RawCmpFn)));
    kc[0] = get_sys_type(TYPE_I4)->cmp;
    auto* hd = static_cast<Aggre**>(mc_alloc0(curr_mem(), sizeof(Aggre*)));
    hd[0] = plain;
    auto* hg = make<HashGroup>(curr_mem(), static_cast<Scan*>(seq(2, 2)), 1, 2, 1, hx, kt, kc, hd, 300.0, uint16_t(6),
                               uint8_t(1), nullptr);
    auto* hb = dynamic_cast<HashGroup*>(round_trip(hg));
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(hb->col_num, 4);
    EXPECT_EQ(hb->n_carry, 2);
    EXPECT_EQ(hb->key_types[0], TYPE_I4);
    EXPECT_EQ(hb->n_buckets, hg->n_buckets);

    // The descriptors, distinct flags and extra arguments are those of the sort group, but the
    // orderings are left out: a plain aggregation with an ordered aggregate cannot be sent, as the
    // refusal test shows.
    auto* ag = make<Aggr>(curr_mem(), static_cast<Scan*>(seq(3, 1)), consts(2, 0), 2, descs, dist, uint16_t(7),
                          uint8_t(1), nullptr, 0, xs);
    auto* ab = dynamic_cast<Aggr*>(round_trip(ag));
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->col_num, 2);
    EXPECT_EQ(ab->n_order, 0);
    EXPECT_EQ(length(ab->extra[1]), 1);

    SeqScan* oc = seq(4, 3);
    // From items({2, 0}) the first item is column 2 with dir 1 and the second is column 0 with dir
    // 0, so both directions are checked on one chain. The three flags are not all equal, which
    // helps to expose a wrong order among them.
    auto* ob = make<OrderBy>(static_cast<Scan*>(oc), 3, arr({col_of(oc, 0), col_of(oc, 1), col_of(oc, 2)}),
                             items({2, 0}), 5, true, false, true, uint16_t(8), uint8_t(1));
    auto* obb = dynamic_cast<OrderBy*>(round_trip(ob));
    ASSERT_NE(obb, nullptr);
    EXPECT_EQ(obb->tie_limit, 5);
    EXPECT_TRUE(obb->distinct);
    EXPECT_TRUE(obb->marking);
    EXPECT_EQ(obb->keys->col, 2);
    EXPECT_EQ(obb->keys->dir, 1);
    EXPECT_EQ(obb->keys->next->dir, 0);

    auto* ds = make<Distinct>(curr_mem(), static_cast<Scan*>(seq(5, 2)), consts(2, 0), 2, 77u, uint16_t(9), uint8_t(1));
    auto* db = dynamic_cast<Distinct*>(round_trip(ds));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->n_buckets, 77u);

    SeqScan* lc = seq(6, 2);
    // The starting condition and the sibling order are both null. The first is an allowed gap that
    // must come back null; a sibling order has to be absent for the node to be sent at all.
    auto* lt =
        make<LevelTree>(static_cast<Scan*>(lc), arr({col_of(lc, 0), col_of(lc, 1)}), 2, arr({k_i4(1)}), arr({k_i4(2)}),
                        1, k_i4(1), nullptr, k_i4(3), consts(2, 0), 2, true, uint16_t(10), uint8_t(1));
    auto* lb = dynamic_cast<LevelTree*>(round_trip(lt));
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->pair_num, 1);
    EXPECT_EQ(lb->start_with, nullptr);
    EXPECT_TRUE(lb->nocycle);
    EXPECT_EQ(lb->siblings_order, nullptr);
}

// A plan larger than one datagram continues in the newest fragment after every nested
// node and expression and is read back from the joined message.
TEST_F(PlanWire, PlansSpanChainedFragments) {
    auto* in = enode<EvalIn>(EVAL_IN, TYPE_BOOL);
    const uint32_t k = 4000;
    SeqScan* a = seq(1, 2);
    in->tested = col_of(a, 0);
    in->tested_type = TYPE_I4;
    in->cmp = get_sys_type(TYPE_I4)->cmp;
    in->bucket_count = k;
    in->buckets = static_cast<List**>(mc_alloc0(curr_mem(), sizeof(List*) * k));
    // Each value goes into the bucket that eval_in_bucket names for a table of k buckets, so k
    // must be the same in both places. lcons starts a new list when the bucket is still null. The
    // 4000 four-byte values come to 16000 bytes before anything else is counted.
    for (uint32_t i = 0; i < k; i++) {
        auto* c = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar)));
        var_set_fixed(c, 4);
        c->val.i4 = int32_t(i);
        uint32_t b = eval_in_bucket(c, k);
        in->buckets[b] = lcons(c, in->buckets[b]);
    }
    a->post_filter = in;
    SeqScan* b = seq(2, 1);
    auto* nj = make<NestJoin>(2, arr({col_of(a, 1), col_of(b, 0)}), static_cast<Scan*>(a), static_cast<Scan*>(b),
                              nullptr, nullptr, JOIN_INNER, false, uint16_t(3), uint8_t(1));
    int frags = 0;
    MsgBuff* m = written(
        [&](MsgBuff*& cur) {
            msg_put_plan(nullptr, cur, nj);
            // A number put straight after the plan tests both ends: the writer must leave cur at
            // the newest fragment, and the reader must stop exactly at the end of the plan. If
            // either were off, 12345 would not come back.
            msg_put_i4(cur, 12345);
        },
        &frags);
    // Guards the purpose of the test: if the plan fitted in one datagram, all later checks could
    // pass without any fragment having been joined.
    EXPECT_GT(frags, 1);
    auto* back = dynamic_cast<NestJoin*>(msg_get_plan(m));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(msg_get_i4(m), 12345);
    auto* f = static_cast<EvalIn*>(static_cast<SeqScan*>(back->outer)->post_filter);
    ASSERT_EQ(f->tag, EVAL_IN);
    EXPECT_EQ(f->bucket_count, k);
    EXPECT_EQ(static_cast<EvalScanData*>(f->tested)->scan, back->outer);
    EXPECT_EQ(static_cast<TabScan*>(back->inner)->tab_id, 2);
    free_udp_buff(m);
}

// A node with zero outputs writes a count of 0 and its constructor gets an empty array.
TEST_F(PlanWire, ZeroOutputsTravelAsAnEmptyArray) {
    // All key sets are null with a count of 0 too, so the partition keys take the path where the
    // reader leaves its pointers alone and they remain null in the rebuilt scan.
    SeqScan* s = make<SeqScan>(curr_mem(), 1, 3, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                               false, uint16_t(1), uint8_t(1));
    auto* back = dynamic_cast<SeqScan*>(round_trip(s));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->col_num, 0);
    EXPECT_EQ(back->parti_key_num, 0);
    EXPECT_EQ(back->parti_low_keys, nullptr);
}

// ------------------------------------------------------------------ sub-links
TEST_F(PlanWire, CorrelatedSubLinkTravelsWithItsPlanAndResolvesItsOwnColumns) {
    SeqScan* in = seq(21, 2);
    auto* lefts = arr({k_i4(5)});
    auto* cmps = static_cast<SortCmpFn*>(mc_alloc0(curr_mem(), sizeof(SortCmpFn)));
    cmps[0] = get_sys_type(TYPE_I4)->cmp;
    // The match argument is 0x10000 | 2, which is 65538, while the rebuilt match_type is expected
    // to be 2. The bit above the low 16 is therefore not part of the type and must not end up in
    // it.
    SubLk* lk = make_sublink(curr_mem(), SUBLK_ANY, ROP_EQ, lefts, arr({col_of(in, 0)}), cmps, 1, 1, in, true,
                             0x10000 | 2, LKMODE_PROBE);
    lk->key_exprs = arr({k_i4(9)});
    lk->key_num = 1;
    lk->key_cmps = cmps;
    lk->count_zero = true;
    lk->positions[0] = 1;
    // the sub-query's filter reads a column of the sub-link itself
    auto* own = enode<EvalSubLkRef>(EVAL_SUBLK_REF, TYPE_I4);
    // This closes a cycle: the sub-link holds the plan, the plan's scan holds the filter, and the
    // filter names the sub-link. The reader can only resolve it if the sub-link's number is known,
    // or waits to be known, while its plan is being read.
    own->sublk = lk;
    own->col_no = 0;
    in->post_filter = own;
    RObjTab& tab = thd_obj_tab();
    tab.reset();
    MsgBuff* m = written([&](MsgBuff*& cur) { msg_put_eval(nullptr, cur, lk, &tab); });
    // The sub-link is numbered 0 and its scan 1, so the outer object gets its number before the
    // plan inside it is written.
    EXPECT_EQ(tab.find(lk), 0);
    EXPECT_EQ(tab.find(in), 1);
    // The same table serves the writer and then the reader. The writer's entries have to go first,
    // or numbers 0 and 1 would still name the original objects when the reader comes to enter the
    // rebuilt ones.
    tab.clear();
    tab.reset();
    auto* back = static_cast<SubLk*>(msg_get_eval(m, &tab));
    // No reference may still be waiting for its object at the end. A leftover would mean a column
    // whose target was never filled in.
    EXPECT_FALSE(tab.pending_left());
    tab.clear();
    ASSERT_EQ(back->tag, EVAL_SUBLINK);
    EXPECT_EQ(back->kind, SUBLK_ANY);
    EXPECT_EQ(back->mode, LKMODE_PROBE);
    EXPECT_TRUE(back->match_unique);
    EXPECT_EQ(back->match_type, 2);
    EXPECT_TRUE(back->count_zero);
    EXPECT_EQ(back->positions[0], 1);
    EXPECT_EQ(back->key_num, 1);
    ASSERT_NE(back->plan, nullptr);
    auto* ref = static_cast<EvalSubLkRef*>(static_cast<SeqScan*>(back->plan)->post_filter);
    ASSERT_EQ(ref->tag, EVAL_SUBLK_REF);
    EXPECT_EQ(ref->sublk, back);
    free_udp_buff(m);
}

// ------------------------------------------------------------------ refusals
TEST_F(PlanWire, NodesTheFormatCannotCarryFaithfullyAreRefusedBeforeSending) {
    // Tries to send a plan and returns the error number, or 0 if the writer accepted it. The head
    // is kept outside the writer call so that it can be freed after a refusal.
    auto put = [&](Scan* s) {
        MsgBuff* head = call_msg();
        MsgBuff* cur = head;
        int n = raised([&] { msg_put_plan(nullptr, cur, s); });
        free_udp_buff(head);
        return n;
    };
    // grouping sets share the hash group's tag but have no layout of their own
    auto* kt = static_cast<TypeID*>(mc_alloc0(curr_mem(), sizeof(TypeID)));
    kt[0] = TYPE_I4;
    auto* kc = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), sizeof(RawCmpFn)));
    auto* hd = static_cast<Aggre**>(mc_alloc0(curr_mem(), sizeof(Aggre*)));
    hd[0] = get_aggregate(1);
    auto* core = static_cast<GroupingCore*>(mc_alloc0(curr_mem(), sizeof(GroupingCore)));
    auto* hgs = make<HashGrouping>(curr_mem(), static_cast<Scan*>(seq(1, 1)), 1, 0, 1, consts(2, 0), kt, kc, hd, 1,
                                   core, 10.0, uint16_t(1), uint8_t(1));
    EXPECT_EQ(put(hgs), ERR_RPC_PARAM_BAD);
    EXPECT_FALSE(plan_wire_sendable(hgs));
    // a sub-query with a row limit, a plain aggregation with an ordered aggregate, a level
    // tree with a sibling order: what they would lose is not dropped silently
    auto* sq = make<SubQry>(1, consts(1, 0), static_cast<Scan*>(seq(2, 1)));
    sq->row_limit = 3;
    // The error number differs by cause: a node with a setting the layout has no room for gives
    // ERR_NO_SUPPORT, while a missing child, an unknown comparator or a kind without a layout
    // gives ERR_RPC_PARAM_BAD.
    EXPECT_EQ(put(sq), ERR_NO_SUPPORT);
    // what the planner asks before it lets a sub-link's plan travel foresees each of these
    EXPECT_FALSE(plan_wire_sendable(sq));
    // With -1 the node can be sent again, so this value counts as no limit. That leaves the stop
    // condition set next as the only reason for the second refusal.
    sq->row_limit = -1;
    EXPECT_TRUE(plan_wire_sendable(sq));
    sq->stop_cond = k_i4(1);
    EXPECT_FALSE(plan_wire_sendable(sq));
    // ... also under a join
    auto* hj = make<HashJoin>(1, consts(1, 0), static_cast<Scan*>(seq(7, 1)), static_cast<Scan*>(sq), 0, nullptr,
                              nullptr, nullptr, nullptr, JOIN_INNER, uint16_t(1), uint8_t(1));
    EXPECT_FALSE(plan_wire_sendable(hj));
    auto* orders = static_cast<CmpItem**>(mc_alloc0(curr_mem(), sizeof(CmpItem*)));
    orders[0] = items({0});
    auto* ag = make<Aggr>(curr_mem(), static_cast<Scan*>(seq(3, 1)), consts(2, 0), 1, hd, nullptr, uint16_t(1),
                          uint8_t(1), orders, 1, nullptr);
    EXPECT_EQ(put(ag), ERR_NO_SUPPORT);
    EXPECT_FALSE(plan_wire_sendable(ag));
    auto* lt = make<LevelTree>(static_cast<Scan*>(seq(4, 1)), consts(1, 0), 1, nullptr, nullptr, 0, k_i4(1), nullptr,
                               nullptr, items({6}), consts(1, 0), 1, false, uint16_t(1), uint8_t(1));
    EXPECT_EQ(put(lt), ERR_NO_SUPPORT);
    EXPECT_FALSE(plan_wire_sendable(lt));
    // a missing child and a comparator no type has
    auto* noin = make<Aggr>(curr_mem(), static_cast<Scan*>(nullptr), consts(1, 0), 1, hd, nullptr, uint16_t(1),
                            uint8_t(1), nullptr, 0, nullptr);
    EXPECT_EQ(put(noin), ERR_RPC_PARAM_BAD);
    EXPECT_FALSE(plan_wire_sendable(noin));
    CmpItem* odd = items({0});
    // This comparator belongs to no registered type, so the message has no way to name it for the
    // receiver, and the writer must refuse rather than send an ordering that could not be
    // restored.
    odd->cmp = [](const void*, int, const void*, int) { return 0; };
    SeqScan* oc = seq(5, 1);
    auto* ob =
        make<OrderBy>(static_cast<Scan*>(oc), 1, consts(1, 0), odd, 0, false, false, false, uint16_t(1), uint8_t(1));
    EXPECT_EQ(put(ob), ERR_RPC_PARAM_BAD);
    // more objects than one message numbers
    Scan* top = seq(6, 1);
    // The loop puts 128 sub-queries on top of one scan, which makes 129 nodes in a single message,
    // each needing its own number.
    for (int i = 0; i < 128; i++) top = make<SubQry>(1, consts(1, 0), top);
    EXPECT_EQ(put(top), ERR_RPC_PARAM_BAD);
}

// These streams are written without complaint and must be stopped by the reader, either at the
// tag, at the kind of a child, or at a reference that nothing in the plan answers.
TEST_F(PlanWire, ReaderRefusesKindsWithoutALayoutAndChildrenOfTheWrongKind) {
    // a node kind without a layout (the R-tree search and the unique-key lookup among
    // them) is written as its 11-byte header alone and refused
    Bytes b;
    MsgBuff* m = nullptr;
    for (int tag : {838, TAG_RTIDX_SCAN, TAG_BTUNI_SCAN}) {
        auto* other = make<Scan>(tag, 0, 24);
        b = plan_bytes(other);
        EXPECT_EQ(b.size(), 11u);
        m = of_bytes(b);
        EXPECT_EQ(raised([&] { msg_get_plan(m); }), ERR_RPC_PARAM_BAD) << tag;
        free_udp_buff(m);
        EXPECT_FALSE(plan_wire_sendable(other)) << tag;
    }
    // an index join whose probed child is not a B-tree index scan
    SeqScan* notidx = seq(1, 1);
    SeqScan* bs = seq(2, 1);
    // The writer sends the child as the kind it is, a sequential scan, so the stream is well
    // formed node by node. Only the reader's check of what an index join may probe turns it away.
    auto* ij = make<IndexJoin>(curr_mem(), 1, consts(1, 0), static_cast<Scan*>(notidx), static_cast<Scan*>(bs), 0,
                               nullptr, 0, nullptr, nullptr, nullptr, nullptr, JOIN_INNER, uint16_t(1), uint8_t(1));
    m = of_bytes(plan_bytes(ij));
    EXPECT_EQ(raised([&] { msg_get_plan(m); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
    // a reference to an object the plan never enters
    SeqScan* s = seq(3, 1);
    s->post_filter = col_of(s, 0);
    b = plan_bytes(s);
    // the node's own number in the header (byte 4) becomes 5: its filter's 897 names 0
    b[4] = 5;
    m = of_bytes(b);
    EXPECT_EQ(raised([&] { msg_get_plan(m); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
}

// Object numbers and the columns read through them are checked against what they name:
// a column past a node's outputs (read before or after the node is entered), a number
// entered twice, and a node's number used as a sub-link's or the other way round.
TEST_F(PlanWire, ReferencesAreCheckedAgainstTheObjectTheyName) {
    auto refused = [&](const Bytes& b) {
        MsgBuff* m = of_bytes(b);
        int n = raised([&] { msg_get_plan(m); });
        free_udp_buff(m);
        return n;
    };
    SeqScan* own = seq(1, 3);
    own->post_filter = col_of(own, 3);  // waits for the node, then is past its 3 columns
    EXPECT_EQ(refused(plan_bytes(own)), ERR_RPC_PARAM_BAD);
    SeqScan* a = seq(2, 2);
    SeqScan* b = seq(3, 1);
    auto* nj = make<NestJoin>(1, arr({col_of(a, 2)}), static_cast<Scan*>(a), static_cast<Scan*>(b), nullptr, nullptr,
                              JOIN_INNER, false, uint16_t(1), uint8_t(1));
    EXPECT_EQ(refused(plan_bytes(nj)), ERR_RPC_PARAM_BAD);  // the child is there when read
    // Column 1 is the last output of the two-column child, so this corrected plan must be
    // readable. That gives an intact stream to damage below, with the duplicate number as its only
    // fault.
    nj->targets[0] = col_of(a, 1);
    Bytes ok = plan_bytes(nj);
    EXPECT_NE(plan_from(ok), nullptr);
    // the inner child's header takes the outer child's number
    Bytes dup = ok;
    // The inner child starts after the join's 11-byte header, 5 more bytes of the join and the
    // whole outer child. Written alone, the outer scan has another number than inside the join,
    // but numbers have a fixed width, so its length is the same. The assertion that follows
    // confirms the offset by finding the inner scan's tag there.
    size_t inner_at = 11 + 5 + plan_bytes(a).size();
    ASSERT_EQ(get_u32le(dup.data() + inner_at), uint32_t(TAG_SEQ_SCAN));
    // Numbers follow writing order: the join is 0, the outer child 1 and the inner child 2.
    // Writing 1 over the low byte of the inner number makes two nodes claim the same one.
    dup[inner_at + 4] = 1;
    EXPECT_EQ(refused(dup), ERR_RPC_PARAM_BAD);

    // a sub-link column naming a node, and a node column naming a sub-link
    SeqScan* in = seq(4, 1);
    auto* cmps = static_cast<SortCmpFn*>(mc_alloc0(curr_mem(), sizeof(SortCmpFn)));
    cmps[0] = get_sys_type(TYPE_I4)->cmp;
    SubLk* lk = make_sublink(curr_mem(), SUBLK_ANY, ROP_EQ, arr({k_i4(1)}), arr({col_of(in, 0)}), cmps, 1, 1, in, true,
                             0, LKMODE_PLAIN);
    auto* wrong = enode<EvalSubLkRef>(EVAL_SUBLK_REF, TYPE_I4);
    // The cast puts a node's address where a sub-link's is expected. The writer still finds a
    // number for it in the table, so the mismatch reaches the reader, which has to compare the
    // kind of the object as well as its number.
    wrong->sublk = reinterpret_cast<SubLk*>(in);
    in->post_filter = wrong;
    RObjTab tab;
    MsgBuff* m = written([&](MsgBuff*& cur) { msg_put_eval(nullptr, cur, lk, &tab); });
    // The table is emptied after each write because the next write uses it again, and its numbers
    // must start afresh for the second stream.
    tab.clear();
    EXPECT_EQ(raised([&] { msg_get_eval(m); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
    in->post_filter = col_of(reinterpret_cast<Scan*>(lk), 0);
    m = written([&](MsgBuff*& cur) { msg_put_eval(nullptr, cur, lk, &tab); });
    tab.clear();
    EXPECT_EQ(raised([&] { msg_get_eval(m); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
}

// Covers three kinds of damage on one plan that mixes joins, both scan kinds, filters and an
// ordering: every shorter prefix, random byte changes, and nesting past the bound.
TEST_F(PlanWire, ShortMutatedAndTooDeepStreamsRaiseLevelThreeNeverCrash) {
    SeqScan* a = seq(1, 2);
    BtIdxScan* x = bt(2, 2);
    auto* nj = make<NestJoin>(2, arr({col_of(a, 0), col_of(x, 1)}), static_cast<Scan*>(a), static_cast<Scan*>(x),
                              col_of(a, 1), nullptr, JOIN_LEFT, false, uint16_t(5), uint8_t(1));
    auto* ob = make<OrderBy>(static_cast<Scan*>(nj), 2, arr({col_of(nj, 0), col_of(nj, 1)}), items({1}), 0, false,
                             false, false, uint16_t(6), uint8_t(1));
    Bytes whole = plan_bytes(ob);
    ASSERT_GT(whole.size(), 100u);
    // Every prefix is tried, from no bytes at all up to one byte short. level starts at 0, so a
    // cut that was wrongly accepted fails the level check as well as the error number.
    for (size_t n = 0; n < whole.size(); n++) {
        Bytes cut(whole.begin(), whole.begin() + long(n));
        MsgBuff* m = of_bytes(cut);
        int level = 0;
        EXPECT_EQ(raised([&] { msg_get_plan(m); }, &level), ERR_RPC_PARAM_BAD) << n;
        EXPECT_EQ(level, ERR_LVL_ERROR);
        free_udp_buff(m);
    }
    // The fixed seed gives the same changes on each run, so a failing round number can be
    // reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; round++) {
        Bytes bad = whole;
        int flips = 1 + int(rng() % 3);
        // The value is between 1 and 255, never 0, so each single change really alters its byte.
        // Up to three bytes are changed in a round.
        for (int f = 0; f < flips; f++) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
        MsgBuff* m = of_bytes(bad);
        // A change may still leave a readable plan, for instance in a constant, so raising nothing
        // is accepted: level then keeps this starting value and the check passes. Only an error of
        // another level fails.
        int level = ERR_LVL_ERROR;
        raised([&] { msg_get_plan(m); }, &level);
        EXPECT_EQ(level, ERR_LVL_ERROR) << round;
        free_udp_buff(m);
    }
    // nesting beyond the bound: the writer refuses, and so does the reader of a stream
    // claiming it (sub-query headers, each with its child next)
    Eval* deep = k_i4(1);
    // Wraps a constant in EVAL_WIRE_MAX_DEPTH negations, so the expression is one level deeper
    // than the number of turns. Hanging it on a scan adds the node's own level on top.
    for (int i = 0; i < EVAL_WIRE_MAX_DEPTH; i++) {
        auto* n = enode<EvalUnary>(EVAL_BOOL_NOT, TYPE_BOOL);
        n->operand = deep;
        deep = n;
    }
    SeqScan* holder = seq(3, 1);
    holder->post_filter = deep;  // one level below the node: past the bound
    MsgBuff* head = call_msg();
    MsgBuff* cur = head;
    EXPECT_EQ(raised([&] { msg_put_plan(nullptr, cur, holder); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(head);
    Bytes hdrs;
    // The loop runs from 0 to the bound plus 1 inclusive, which gives the bound plus 2 headers.
    // Nothing but headers is in the stream, so each sub-query leads straight on to the next.
    for (int i = 0; i <= EVAL_WIRE_MAX_DEPTH + 1; i++) {
        uint8_t h[11] = {};
        put_u32le(h, uint32_t(TAG_SUB_QRY));
        put_u16le(h + 6, 1);
        hdrs.insert(hdrs.end(), h, h + 11);
    }
    MsgBuff* m = of_bytes(hdrs);
    EXPECT_EQ(raised([&] { msg_get_plan(m); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
}

}  // namespace
