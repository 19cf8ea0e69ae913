// test_iot_streams.cpp: index-organised lets split through the let stream (both pipe
// ends here, the receiver served by task workers, real lets on a scratch tablespace,
// copies on "node 2" taken by this node's receiver): every copy of both new lets holds
// every row; rows of a writer still running stay that writer's on every copy (it sees its
// changes, others the versions before them) and follow its commit or rollback there; a
// writer that ends, or whose end has told its participants, while its rows travel fails
// the split until its end shows; a receiver keeps no proxy of a root that no longer
// tells it of its end; a copy on a dead node gets no stream; streams that do not hold
// together leave no built let; the holder split answers only the group master.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "cluster/indexes/iot_streams.h"
#include "idxpart_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/iot_fixture.h"
#include "storage/raise_util.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_proxy.h"
#include "txn/undo/undo.h"

namespace {

using namespace iot_test;

// Streams that storage opens to node 2 are served by this node's receiver; the nodes
// asked are recorded (in the fixture's stream_nodes).
const IotSplitOps* iot_real_ops = nullptr;
IotStream* iot_open_via_1(uint16_t node, uint32_t sto, uint32_t from, uint8_t n, const uint8_t* types) {
    stream_nodes.push_back(node);
    return iot_real_ops->open(node == 2 ? 1 : node, sto, from, n, types);
}
// Called around each row the split writes to a stream (when set): before it is written
// and after.
std::function<void(const uint8_t* row, bool sent)> around_row;
void iot_put_via(IotStream* st, const uint8_t* row, int len) {
    if (around_row) around_row(row, false);
    iot_real_ops->put_row(st, row, len);
    if (around_row) around_row(row, true);
}
// Called after each stream the split ends (when set), with the number ended so far.
std::function<void(int ended)> after_end;
int streams_ended = 0;
void iot_end_via(IotStream* st) {
    iot_real_ops->end(st);
    ++streams_ended;
    if (after_end) after_end(streams_ended);
}

struct IotStreams : IdxPartWire<IotTest> {
    IotSplitOps redirect{};
    void SetUp() override {
        IdxPartWire<IotTest>::SetUp();
        install_iot_streams();
        iot_real_ops = iot_split_ops;
        redirect = *iot_split_ops;
        redirect.open = iot_open_via_1;
        redirect.put_row = iot_put_via;
        redirect.end = iot_end_via;
        iot_split_ops = &redirect;
        stream_nodes.clear();
        streams_ended = 0;
    }
    void TearDown() override {
        around_row = nullptr;
        after_end = nullptr;
        iot_split_ops = &iot_split_ops_default;
        IdxPartWire<IotTest>::TearDown();
    }
    // A record whose copies are stores[i] on nodes[i].
    static GStore rec(uint32_t gsto, const std::vector<std::pair<int, Store*>>& copies) {
        GStore g{};
        g.GSTO_NO = gsto;
        for (size_t i = 0; i < copies.size(); i++) {
            g.NODE_ID[i] = uint16_t(copies[i].first);
            g.STORE_NO[i] = copies[i].second->STORE_NO;
        }
        return g;
    }
    // Where the row of key k lies in let s (rec_id 0: not there).
    ROWID find(Store* s, const std::string& k) {
        for (int b = 0; b >= 0;) {
            auto v = page(s, b);
            for (int i = 0; i < slots_of(v); i++) {
                auto [o, l] = slot_at(v, i);
                const uint8_t* r = v.data() + o;
                if (r[24] & 2) continue;
                const uint8_t* d;
                int cl;
                if (srow_get_col(reinterpret_cast<const SRow*>(r + 24), l - 24, 0, &d, &cl) != 1) continue;
                if (std::string(reinterpret_cast<const char*>(d), size_t(cl)) != k) continue;
                ROWID id{};
                id.addr = uint64_t(uint16_t(b)) << 16 | uint16_t(i);
                id.rec_id = get_uint_be(r, 6);
                return id;
            }
            b = next_of(v);
        }
        return ROWID{};
    }
    // The row bytes of key k in let s.
    std::vector<uint8_t> raw_row(Store* s, const std::string& k) {
        ROWID id = find(s, k);
        auto v = page(s, blk(id));
        auto [o, l] = slot_at(v, slot(id));
        return {v.begin() + o, v.begin() + o + l};
    }
    // The second column of key k in let s as transaction c reads it ("-" no row).
    std::string val(TransCtl* c, Store* s, const std::string& k) {
        ROWID id = find(s, k);
        if (!id.rec_id) return "?";
        auto cols = vi_as(c, s, id);
        return cols.size() == 2 ? cols[1] : "-";
    }
    // Sends a stream written by hand (body: the records after the header, without the
    // end mark) to this node's receiver for store sto; raises the receiver's error.
    static void send_stream(uint32_t sto, const Bytes& body) {
        uint8_t t = CHAR_KEY[0];
        RpcPipe* p = rpc_build_iot(1, sto, 1, &t);
        try {
            rpc_send(p, body.b.data(), int(body.b.size()));
            rpc_send_u16(p, 0);
            rpc_flush(p);
            rpc_read_u16(p);
        } catch (...) {
            rpc_abort(p);
            throw;
        }
        rpc_stop(p);
    }
    // While it lives, node 2 answers every call with the one byte given and records the
    // payloads of the participant calls (7).
    struct Node2Answers {
        IotStreams* f;
        uint8_t answer;
        std::vector<std::vector<uint8_t>> listed;
        std::atomic<bool> done{false};
        std::thread t;
        Node2Answers(IotStreams* fx, uint8_t a) : f(fx), answer(a) {
            t = std::thread([this] {
                while (!done) {
                    auto q = next2(42, 100);
                    if (q.empty()) continue;
                    if (get_u16le(&q[MSG_OFF_CODE]) == 7) listed.push_back(payload(q));
                    f->answer2(q, {answer});
                }
            });
        }
        // Stops answering; the payloads recorded.
        std::vector<std::vector<uint8_t>> stop() {
            done = true;
            if (t.joinable()) t.join();
            return listed;
        }
        ~Node2Answers() { stop(); }
    };
    // The pipes still open, once the serving ends have had time to close theirs.
    int open_pipes() {
        for (int i = 0; i < 200 && rpc_pipe_count() > 0; i++) usleep(10000);
        return rpc_pipe_count();
    }
};

// A writer still running inserted one row, updated two (one of them twice) and deleted
// one; the let is split into two records of two copies each, one copy here and one on
// node 2. Every copy of both lets reads as before the split for the writer and for
// another reader, and then as after the writer's commit or rollback.
TEST_F(IotStreams, ARunningWritersRowsMoveWithTheirUndoAndFollowItsEnd) {
    for (bool commits : {true, false}) {
        SCOPED_TRACE(commits ? "commit" : "rollback");
        st = new_store();
        std::vector<std::string> keys = fill_full(900);
        ASSERT_GT(keys.size(), 8u);
        const std::string ins_k = key(0) + "a", upd_k = keys[1], upd2_k = keys.back(), del_k = keys[keys.size() / 2];
        const std::string old_v = text(900);
        TransCtl* w = begin();
        as(w);
        ins(st, {ins_k, "new"});
        auto update = [&](const std::string& k, const std::string& v) {
            ROWID id = find(st, k);
            Record* r = record({k, v});
            r->cols[1].buf_word |= VAR_COL_CHANGED;
            ASSERT_EQ(update_iot_row(st, blk(id), slot(id), id.rec_id, r, 0), 0);
        };
        update(upd_k, "u1");
        update(upd2_k, "first");
        update(upd2_k, "second");
        ROWID d = find(st, del_k);
        ASSERT_EQ(delete_iot_row(st, blk(d), slot(d), d.rec_id, 0), 0);
        as(own);
        TransCtl* r = begin();
        Store* lo1 = new_store();
        Store* lo2 = new_store();
        Store* up1 = new_store();
        Store* up2 = new_store();
        GStore first = rec(31, {{1, lo1}, {2, lo2}}), second = rec(32, {{1, up1}, {2, up2}});
        Btlet* h = split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY);
        ASSERT_NE(h, nullptr);
        mc_free(h);
        EXPECT_EQ(stream_nodes, (std::vector<int>{1, 2, 1, 2}));
        EXPECT_EQ(store_state(st), STORE_COPY);
        // the committed rows are the lets' counts; the writer's insert is its own
        EXPECT_EQ(lo1->ROW_NUM + up1->ROW_NUM, int(keys.size()));
        EXPECT_EQ(lo2->ROW_NUM + up2->ROW_NUM, int(keys.size()));
        // The copies of one let are the same, and the two lets hold every key once.
        for (auto [a, b] : {std::pair<Store*, Store*>{lo1, lo2}, {up1, up2}}) {
            EXPECT_EQ(chain(a), chain(b));
            EXPECT_EQ(iotlet_check(a, CHAR_KEY, 1), 0);
        }
        auto all = chain(lo1), upper = chain(up1);
        all.insert(all.end(), upper.begin(), upper.end());
        std::vector<std::string> got;
        for (auto& e : all) got.push_back(e.first);
        std::vector<std::string> want = keys;
        want.insert(want.begin() + 1, ins_k);
        EXPECT_EQ(got, want);
        auto holder = [&](const std::string& k, bool second_copy) {
            bool low = !find(lo1, k).rec_id ? false : true;
            return low ? (second_copy ? lo2 : lo1) : (second_copy ? up2 : up1);
        };
        for (bool second_copy : {false, true}) {
            SCOPED_TRACE(second_copy ? "copy on node 2" : "copy here");
            // the writer sees its own changes, the reader the versions before them
            struct Read {
                std::string k, by_writer, by_reader;
            } before[] = {
                {ins_k, "new", "-"}, {upd_k, "u1", old_v}, {upd2_k, "second", old_v}, {del_k, "-", old_v},
                {keys[2], old_v, old_v},
            };
            for (auto& e : before) {
                Store* s = holder(e.k, second_copy);
                EXPECT_EQ(val(w, s, e.k), e.by_writer) << e.k;
                EXPECT_EQ(val(r, s, e.k), e.by_reader) << e.k;
            }
            // a committed writer's row travels plain, a running one's with its writer
            auto plain = raw_row(holder(keys[2], second_copy), keys[2]);
            EXPECT_EQ(get_uint_be(plain.data() + 14, 6), 1u);
            auto mine = raw_row(holder(ins_k, second_copy), ins_k);
            EXPECT_EQ(get_uint_be(mine.data() + 14, 6), w->trans_id);
            // an insert alone leaves no version before it to reach
            EXPECT_EQ(get_u64le(mine.data() + 6), UNDO_NO_POS);
        }
        as(own);
        if (commits) commit(w);
        else rollback(w);
        TransCtl* later = begin();
        for (bool second_copy : {false, true}) {
            SCOPED_TRACE(second_copy ? "copy on node 2, after" : "copy here, after");
            struct Read {
                std::string k, v;
            } after[] = {
                {ins_k, commits ? "new" : "-"},
                {upd_k, commits ? "u1" : old_v},
                {upd2_k, commits ? "second" : old_v},
                {del_k, commits ? "-" : old_v},
            };
            for (auto& e : after) EXPECT_EQ(val(later, holder(e.k, second_copy), e.k), e.v) << e.k;
        }
        for (Store* s : {lo1, lo2, up1, up2}) EXPECT_EQ(iotlet_check(s, CHAR_KEY, 1), 0);
        as(own);
        commit(later);
        commit(r);
        stream_nodes.clear();
    }
    EXPECT_EQ(open_pipes(), 0);
}

// A running writer that ends while its rows travel: after the split read the let and
// before a receiver joined it, either before its row is written to the streams (it then
// travels as no one's) or after (the receiver finds no transaction to join). Its outcome
// cannot be told on the new copies, so the split fails with ERR_DISK_SPACE and the let stays as it
// is; asked again, the split moves the rows as the writer's end left them, and every copy
// reads them so. So too for a writer still in the transaction table whose commit has
// told its participants already and waits for their answers: the receivers, listed
// after that, would never hear of it.
TEST_F(IotStreams, AWriterThatEndsWhileItsRowsTravelFailsTheSplitUntilItsEndShows) {
    enum End { COMMIT, ROLLBACK, ROLLBACK_NOT_ENDED, COMMIT_TOLD };
    enum When { BEFORE_SEND, AFTER_SEND, COPIES_FILLED };
    struct Case {
        const char* name;
        End end;
        When when;
    } cases[] = {
        {"commits before its row is sent", COMMIT, BEFORE_SEND},
        {"rolls back before its row is sent", ROLLBACK, BEFORE_SEND},
        {"commits after its row is sent", COMMIT, AFTER_SEND},
        {"rolls back after its row is sent", ROLLBACK, AFTER_SEND},
        // taken back, still in the transaction table: only its rows tell
        {"rolls back before its row is sent, ends later", ROLLBACK_NOT_ENDED, BEFORE_SEND},
        // still in the table with its rows as read: only the phase of its end tells (the
        // receiver refuses to join it; the holder checks it once every copy is filled)
        {"its commit told its participants before its row is sent", COMMIT_TOLD, BEFORE_SEND},
        {"its commit told its participants once every copy was filled", COMMIT_TOLD, COPIES_FILLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st = new_store();
        std::vector<std::string> keys = fill_full(900);
        const std::string ins_k = key(0) + "a", upd_k = keys[2];
        TransCtl* w = begin();
        as(w);
        ins(st, {ins_k, "new"});
        ROWID u = find(st, upd_k);
        Record* nr = record({upd_k, "u1"});
        nr->cols[1].buf_word |= VAR_COL_CHANGED;
        ASSERT_EQ(update_iot_row(st, blk(u), slot(u), u.rec_id, nr, 0), 0);
        as(own);
        const uint64_t wid = w->trans_id;
        bool ended = false;
        auto end = [&] {
            ended = true;
            if (c.end == COMMIT) commit(w);
            else if (c.end == ROLLBACK) rollback(w);
            else if (c.end == COMMIT_TOLD) trans_end_begins(w);  // as its commit does
            else {
                as(w);
                rollback_trans(w);
                as(own);
            }
        };
        around_row = [&](const uint8_t* row, bool sent) {
            if (ended || c.when == COPIES_FILLED || sent != (c.when == AFTER_SEND) ||
                get_uint_be(row + 14, 6) != wid)
                return;
            end();
        };
        streams_ended = 0;
        after_end = [&](int n) {
            if (!ended && c.when == COPIES_FILLED && n == 4) end();
        };
        Store* lo1 = new_store();
        Store* lo2 = new_store();
        Store* up1 = new_store();
        Store* up2 = new_store();
        GStore first = rec(33, {{1, lo1}, {2, lo2}}), second = rec(34, {{1, up1}, {2, up2}});
        OMEx e = catch_ex([&] { split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY); });
        ASSERT_TRUE(ended);
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        EXPECT_EQ(e.number, ERR_DISK_SPACE);
        around_row = nullptr;
        after_end = nullptr;
        EXPECT_EQ(store_state(st), STORE_MAJOR);
        if (c.end == ROLLBACK_NOT_ENDED || c.end == COMMIT_TOLD) commit(w);
        const bool kept = c.end == COMMIT || c.end == COMMIT_TOLD;
        const std::string old_v = text(900);
        // asked again once the end shows: every copy holds the let as the end left it
        Store* lo3 = new_store();
        Store* lo4 = new_store();
        Store* up3 = new_store();
        Store* up4 = new_store();
        first = rec(33, {{1, lo3}, {2, lo4}});
        second = rec(34, {{1, up3}, {2, up4}});
        Btlet* h = split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY);
        ASSERT_NE(h, nullptr);
        mc_free(h);
        EXPECT_EQ(store_state(st), STORE_COPY);
        TransCtl* r = begin();
        for (auto [lo, up] : {std::pair<Store*, Store*>{lo3, up3}, {lo4, up4}}) {
            EXPECT_EQ(iotlet_check(lo, CHAR_KEY, 1), 0);
            EXPECT_EQ(iotlet_check(up, CHAR_KEY, 1), 0);
            // a rolled-back insert is not moved at all ("?") or reads as no row
            std::string ins_v = val(r, lo, ins_k);
            EXPECT_EQ(ins_v == "?" ? "-" : ins_v, kept ? "new" : "-");
            EXPECT_EQ(val(r, lo, upd_k), kept ? "u1" : old_v);
            // nothing of the writer stays on the copies: its rows are no one's
            if (kept) {
                EXPECT_EQ(get_uint_be(raw_row(lo, ins_k).data() + 14, 6), 1u);
            }
            EXPECT_EQ(lo->ROW_NUM + up->ROW_NUM, int(keys.size()) + (kept ? 1 : 0));
        }
        commit(r);
        stream_nodes.clear();
    }
    EXPECT_EQ(open_pipes(), 0);
}

// A row written here for a transaction of node 2 (a proxy of it): node 2, the root's
// home, is told that this node works for the root once per stream that carries the row,
// and asked again once the copy is filled whether it still tells this node of its end;
// the row on each copy stays the proxy's until its end.
TEST_F(IotStreams, AProxyWritersRootIsToldOfTheNodesThatTakeItsRows) {
    st = new_store();
    std::vector<std::string> keys = fill_full(900);
    const uint64_t root = 9001;
    touch_proxy_trans(2, root, 0, 0, 1, 1, false, false);
    TransCtl* px = _curr_thd->trans;
    ASSERT_NE(px, own);
    const std::string k = key(0) + "a";
    ins(st, {k, "new"});
    as(own);
    Store* lo1 = new_store();
    Store* lo2 = new_store();
    Store* up1 = new_store();
    GStore first = rec(81, {{1, lo1}, {2, lo2}}), second = rec(82, {{1, up1}});
    // node 2 answers every participant call while the split runs
    Node2Answers node2(this, 1);
    int err = 0;
    try {
        Btlet* h = split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY);
        mc_free(h);
    } catch (const OMEx& e) {
        err = e.number;
    }
    std::vector<std::vector<uint8_t>> told = node2.stop();
    ASSERT_EQ(err, 0);
    std::vector<uint8_t> call = Bytes().u8(root).u2(1).b;
    EXPECT_EQ(told, (std::vector<std::vector<uint8_t>>{call, call, call, call}));
    TransCtl* r = begin();
    for (Store* s : {lo1, lo2}) {
        EXPECT_EQ(val(px, s, k), "new");
        EXPECT_EQ(val(r, s, k), "-");
        EXPECT_EQ(get_uint_be(raw_row(s, k).data() + 14, 6), px->trans_id);
    }
    as(own);
    abort_proxy_trans(2, root);
    // the rolled-back insert is marked deleted, written by no one, on every copy
    for (Store* s : {lo1, lo2}) {
        auto row = raw_row(s, k);
        EXPECT_EQ(row[24] & 1, 1);
        EXPECT_EQ(get_uint_be(row.data() + 14, 6), 0u);
        EXPECT_EQ(val(r, s, k), "-");
    }
    as(own);
    commit(r);
}

// A stream names a running writer whose root is on node 2 and has no proxy here: the
// receiver makes one, then asks node 2 whether the root still tells this node of its
// end. A root that has ended (or whose end told its participants already) answers 0:
// the stream is refused (47) and no proxy stays behind to be ended only by the orphan
// cleanup; a root that runs answers 1 and the row becomes its proxy's. A root that its
// home no longer tells of, named by a stream of its holder, is refused before any row.
TEST_F(IotStreams, AReceiverKeepsNoProxyOfARootThatNoLongerTellsIt) {
    Store* from = new_store();
    st = from;
    const std::string k = key(0);
    ins(st, {k, "v"});
    std::vector<uint8_t> row = raw_row(st, k);
    ASSERT_FALSE(row.empty());
    const uint64_t root = 9101;
    struct Case {
        const char* name;
        uint8_t answer;
        int number;
    } cases[] = {
        {"a root that has ended", 0, ERR_DISK_SPACE},
        {"a root that still runs", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store* s = new_store();
        Node2Answers node2(this, c.answer);
        put_uint_be(row.data() + 14, 77, 6);  // the holder's id of the writer: replaced here
        int err = 0;
        try {
            send_stream(s->STORE_NO, Bytes().u2(2).u8(root).u2(0).u2(1).u4(1).u2(0).data(row.data(), row.size()));
        } catch (const OMEx& e) {
            err = e.number;
        }
        EXPECT_EQ(err, c.number);
        EXPECT_EQ(node2.stop(), (std::vector<std::vector<uint8_t>>{Bytes().u8(root).u2(1).b}));
        TransCtl* px = find_proxy_trans(2, root);
        if (c.number) {
            EXPECT_EQ(px, nullptr);
            EXPECT_EQ(s->ROOT_BLK_NO, -1);
        } else {
            ASSERT_NE(px, nullptr);
            EXPECT_EQ(get_uint_be(raw_row(s, k).data() + 14, 6), px->trans_id);
            abort_proxy_trans(2, root);
        }
    }
    EXPECT_EQ(proxy_trans_count(), 0);

    // the holder's side: a proxy here of that root, whose home answers 0 when asked to
    // list the receiver, keeps the let full before any row is sent
    st = new_store();
    fill_full(900);
    touch_proxy_trans(2, root, 0, 0, 1, 1, false, false);
    ins(st, {key(0) + "a", "new"});
    as(own);
    auto before = chain(st);
    Store* lo = new_store();
    Store* up = new_store();
    GStore first = rec(83, {{1, lo}}), second = rec(84, {{1, up}});
    Node2Answers node2(this, 0);
    OMEx e = catch_ex([&] { split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY); });
    node2.stop();
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
    EXPECT_EQ(store_state(st), STORE_MAJOR);
    EXPECT_EQ(chain(st), before);
    abort_proxy_trans(2, root);
}

// A writer's rows of earlier commands move with the let as its current command's do. Its
// moved items are taken back by their own command's rollback only: the rollback of a
// later command and of a savepoint taken after them leave them (written again at the
// chain's end), a savepoint's rollback takes back what came after it, and the whole
// rollback the rest.
TEST_F(IotStreams, AWritersRowsOfEarlierCommandsMoveAndOnlyTheirOwnRollbackTakesThemBack) {
    st = new_store();
    std::vector<std::string> keys = fill_full(900);
    const std::string old_v = text(900);
    const std::string a_k = key(0) + "a", b_k = key(0) + "b", c_k = key(0) + "c", upd_k = keys[1], del_k = keys[3];
    TransCtl* w = begin();
    as(w);
    ins(st, {a_k, "first"});
    ROWID u = find(st, upd_k);
    Record* rec_u = record({upd_k, "u1"});
    rec_u->cols[1].buf_word |= VAR_COL_CHANGED;
    ASSERT_EQ(update_iot_row(st, blk(u), slot(u), u.rec_id, rec_u, 0), 0);
    w->cmd_id++;
    // a savepoint between the first command and the second
    w->sp_level = 1;
    undo_reg_savepoint(w);
    w->cmd_id++;
    ins(st, {b_k, "second"});
    ROWID d = find(st, del_k);
    ASSERT_EQ(delete_iot_row(st, blk(d), slot(d), d.rec_id, 0), 0);
    w->cmd_id++;
    ins(st, {c_k, "third"});
    as(own);
    Store* lo = new_store();
    Store* up = new_store();
    GStore first = rec(95, {{1, lo}}), second = rec(96, {{1, up}});
    Btlet* h = split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY);
    ASSERT_NE(h, nullptr);
    mc_free(h);
    EXPECT_EQ(store_state(st), STORE_COPY);
    auto holder = [&](const std::string& k) { return find(lo, k).rec_id ? lo : up; };
    struct Step {
        const char* name;
        std::function<void()> run;
        const char *a, *b, *c, *upd, *del;  // as the writer reads them after the step; null: as committed
    } steps[] = {
        {"the third command rolled back", [&] { undo_cmd(w, w->cmd_id); }, "first", "second", "-", "u1", "-"},
        {"back to the savepoint", [&] { rollback_trans_to(1); }, "first", "-", "-", "u1", nullptr},
        {"the whole transaction", [&] { rollback_trans(w); }, "-", "-", "-", nullptr, nullptr},
    };
    for (const Step& sp : steps) {
        SCOPED_TRACE(sp.name);
        as(w);
        sp.run();
        as(own);
        for (auto [k, v] : {std::pair{a_k, sp.a}, {b_k, sp.b}, {c_k, sp.c}, {upd_k, sp.upd}, {del_k, sp.del}})
            EXPECT_EQ(val(w, holder(k), k), v ? std::string(v) : old_v) << k;
        for (Store* s : {lo, up}) EXPECT_EQ(iotlet_check(s, CHAR_KEY, 1), 0);
    }
    as(own);
    commit(w);
    EXPECT_EQ(open_pipes(), 0);
}

// A copy on a node that is not alive gets no stream; the live ones still get every row.
// A record with no live copy is refused before anything moves.
TEST_F(IotStreams, CopiesOnDeadNodesGetNoStream) {
    st = new_store();
    std::vector<std::string> keys = fill_full(900);
    Store* lo1 = new_store();
    Store* dead = new_store();
    Store* up2 = new_store();
    GStore none = rec(41, {{3, dead}});
    GStore up = rec(42, {{2, up2}});
    OMEx e = catch_ex([&] { split_iotlet(uint16_t(my_node_id), st->STORE_NO, none, up, 1, CHAR_KEY); });
    EXPECT_EQ(e.number, ERR_STORE_SWITCHING);
    EXPECT_TRUE(stream_nodes.empty());
    EXPECT_EQ(store_state(st), STORE_MAJOR);
    GStore first = rec(41, {{3, dead}, {1, lo1}});
    Btlet* h = split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, up, 1, CHAR_KEY);
    ASSERT_NE(h, nullptr);
    mc_free(h);
    EXPECT_EQ(stream_nodes, (std::vector<int>{1, 2}));
    auto a = chain(lo1), b = chain(up2);
    EXPECT_EQ(a.size() + b.size(), keys.size());
    EXPECT_EQ(dead->ROOT_BLK_NO, -1);
    EXPECT_EQ(iotlet_check(up2, CHAR_KEY, 1), 0);
}

// Streams written by hand: records that do not hold together end the receiver with
// ERR_RPC_PARAM_BAD and leave the store without a root; a store this node does not
// have is ERR_STORE_SWITCHING at level 7; a writer named as running that this node cannot join is ERR_DISK_SPACE.
TEST_F(IotStreams, MalformedStreamsLeaveNoBuiltLet) {
    Store* s = new_store();
    auto row = [](uint64_t tid) {
        std::vector<uint8_t> r(30, 0);
        put_uint_be(r.data(), 7, 6);
        put_uint_be(r.data() + 14, tid, 6);
        r[24] = 0x40;
        return r;
    };
    struct Case {
        const char* name;
        uint32_t sto;
        Bytes body;
        int level, number;
    };
    Bytes short_row = Bytes().u2(0xFFFF).u2(10).raw(row(1).data(), 10);
    // a running writer's row whose undo item has no known code
    std::vector<uint8_t> item(52, 0);
    put_u16le(item.data(), 999);
    Bytes bad_item = Bytes().u2(1).u8(9).u2(0).u2(1).u4(1).u2(1).u2(52).raw(item.data(), 52);
    // a row of a writer of this node said to run, which no longer does: its outcome is
    // not known here, so the let cannot be split now (47)
    std::vector<uint8_t> r5 = row(5);
    Bytes gone_writer = Bytes().u2(uint16_t(my_node_id)).u8(987654321).u2(0).u2(1).u4(1).u2(0).u2(30).raw(r5.data(), 30);
    Case cases[] = {
        {"row shorter than its head", s->STORE_NO, short_row, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD},
        {"a running writer that has ended", s->STORE_NO, gone_writer, ERR_LVL_ERROR, ERR_DISK_SPACE},
        {"unknown undo item", s->STORE_NO, bad_item, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD},
        {"no such store", 999999, Bytes(), ERR_LVL_SYSEX, ERR_STORE_SWITCHING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OMEx e = catch_ex([&] { send_stream(c.sto, c.body); });
        EXPECT_EQ(e.level, c.level);
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(s->ROOT_BLK_NO, -1);
    }
}

// The holder split is taken only from the acting master of the split let's group.
TEST_F(IotStreams, AHolderSplitFromAnotherNodeThanTheGroupMasterIsRefused) {
    st = new_store();
    fill_full(900);
    GStore first{}, second{};
    first.GSTO_NO = 51;
    second.GSTO_NO = 52;
    Bytes b;
    b.u4(0).u4(st->STORE_NO).raw(&first, 72).raw(&second, 72).u4(1).data(CHAR_KEY, 1);
    auto r = ask(RFC_SPLIT_IOTLET, b);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(err_of(r), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(store_state(st), STORE_MAJOR);
}

// The holder split asked by the acting master of the let's group (node 2) moves the rows
// and answers the new let's descriptor.
TEST_F(IotStreams, AHolderSplitsItsLetWhenItsGroupMasterAsks) {
    master_grp_num = 1;
    masters[0] = MasterPair{2, 0};
    st = new_store();
    std::vector<std::string> keys = fill_full(900);
    Store* lo = new_store();
    Store* up = new_store();
    GStore first = rec(61, {{1, lo}}), second = rec(62, {{1, up}});
    Bytes b;
    b.u4(0).u4(st->STORE_NO).raw(&first, 72).raw(&second, 72).u4(1).data(CHAR_KEY, 1);
    auto r = ask(RFC_SPLIT_IOTLET, b);
    master_grp_num = 0;
    masters[0] = MasterPair{0, 0};
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(err_of(r), 0);
    auto p = payload(r);
    ASSERT_GE(p.size(), 10u);
    int len = get_u16le(p.data());
    ASSERT_EQ(p.size(), size_t(2 + len));
    EXPECT_EQ(get_u32le(p.data() + 2), 62u);
    EXPECT_EQ(int(int16_t(get_u16le(p.data() + 6))), len);
    EXPECT_EQ(chain(lo).size() + chain(up).size(), keys.size());
    EXPECT_EQ(store_state(st), STORE_COPY);
}

// The senders write their fields in the order the handlers read them, take the holder's
// descriptor back, and refuse one that does not hold together or names another let.
TEST_F(IotStreams, SplitCallsCarryTheirFieldsAndCheckTheDescriptor) {
    int32_t vals[8] = {1, 77, 5, 0, 9, 10, 3, 2};
    uint8_t types[1] = {CHAR_KEY[0]};
    EXPECT_EQ(exchange([&] { rfc_sys_split_iotlet(2, vals, 1, types); }, RFC_SYS_SPLIT_IOTLET,
                       Bytes().u4(1).u4(77).u4(5).u4(0).u4(9).u4(10).u4(3).u4(2).u4(1).data(types, 1).b, {}),
              0);
    GStore first{}, second{};
    first.GSTO_NO = 71;
    second.GSTO_NO = 72;
    std::vector<uint8_t> want = Bytes().u4(0).u4(9).raw(&first, 72).raw(&second, 72).u4(1).data(types, 1).b;
    std::vector<uint8_t> good = Bytes().u4(72).u2(8).u2(0).b;
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        int number;
    } cases[] = {
        {"its descriptor", Bytes().data(good.data(), good.size()).b, 0},
        {"a length that is not its own", Bytes().data(Bytes().u4(72).u2(12).u2(0).b.data(), 8).b, ERR_RPC_PARAM_BAD},
        {"another let's descriptor", Bytes().data(Bytes().u4(99).u2(8).u2(0).b.data(), 8).b, ERR_RPC_PARAM_BAD},
    };
    for (const Case& c : cases) {
        // the descriptor lives in the sending thread's memory: copied out there
        std::vector<uint8_t> got;
        auto send = [&] {
            Btlet* h = rfc_split_iotlet(2, 9, first, second, 1, types);
            auto* b = reinterpret_cast<uint8_t*>(h);
            got.assign(b, b + int16_t(get_u16le(b + 4)));
            mc_free(h);
        };
        EXPECT_EQ(exchange(send, RFC_SPLIT_IOTLET, want, c.reply), c.number) << c.what;
        EXPECT_EQ(got, c.number == 0 ? good : std::vector<uint8_t>{}) << c.what;
    }
    // the holder's error comes back with its level and number
    EXPECT_EQ(exchange([&] { rfc_split_iotlet(2, 9, first, second, 1, types); }, RFC_SPLIT_IOTLET, want, {},
                       ERR_LVL_SYSEX, ERR_STORE_SWITCHING),
              ERR_STORE_SWITCHING);
}

}  // namespace
