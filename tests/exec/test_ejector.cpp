// test_ejector.cpp: the ejector base over the loop-back send seam: each distribution mode's
// consumers and hashes, the credit window stopping and resuming a producer, long rows as
// chained messages, the end and error messages, gone receipts and clearing after an early
// end, the registry's handlers and start, cancel with receipts, node death and the kill
// of a waiting thread, and malformed messages.
#include <map>
#include <random>
#include <set>

#include "ej_fixture.h"
#include "exec/ejector/dist_calls.h"
#include "exec/ejector/ej_collector.h"
#include "core/containers/hash.h"
#include "txn/trans.h"

using namespace ejtest;

namespace {

// Rows {i, key} for i = 1..n with key = i % 3 (column 1 NULL every fifth row).
std::vector<std::pair<SRow*, int>> rows_1_to(int n) {
    std::vector<std::pair<SRow*, int>> out;
    for (int i = 1; i <= n; i++) {
        int len = 0;
        SRow* r = int_row({i, i % 3}, &len, {false, i % 5 == 0});
        out.push_back({r, len});
    }
    return out;
}

// Sends the rows through f by eject_srow with each row as the thread's current row.
void send_rows(DataEj* f, const std::vector<std::pair<SRow*, int>>& rows) {
    Thd* t = _curr_thd;
    for (auto& [r, len] : rows) {
        t->row_slot1 = t->row_slot2 = r;
        f->eject_srow(nullptr, r, len);
    }
    t->row_slot1 = t->row_slot2 = nullptr;
    f->end_eject();
}

using Ejector = EjTest;

TEST_F(Ejector, EachModeSendsToItsConsumersWithItsHash) {
    struct Case {
        int mode;
        bool hashed;
        // expected consumer(s) of row i (1-based) given its hash; -1 everyone
        std::function<std::vector<int>(int i, uint32_t h)> where;
    };
    const int out = 3;
    auto by_hash = [](int, uint32_t h) { return std::vector<int>{int(h % 3)}; };
    std::vector<Case> cases = {
        {0, false, [](int, uint32_t) { return std::vector<int>{}; }},
        {1, true, by_hash},
        {2, true, by_hash},
        {3, true, by_hash},
        {4, false, [](int, uint32_t) { return std::vector<int>{0, 1, 2}; }},
        {5, false, [](int i, uint32_t) { return std::vector<int>{(i - 1) % 3}; }},
        {6, false, [](int, uint32_t) { return std::vector<int>{0}; }},
        {7, true, [](int, uint32_t) { return std::vector<int>{0, 1, 2}; }},
        {8, true, [](int i, uint32_t) { return std::vector<int>{(i - 1) % 3}; }},
        {9, false, [](int, uint32_t) { return std::vector<int>{}; }},
    };
    auto rows = rows_1_to(40);
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        uint64_t qid = ej_new_query_id();
        auto pes = units(out);
        // mode 6 sends to its single consumer (unit 5) whatever the list holds
        int aim = (1 << 16) | 5;
        auto* f = keep(ej_new<Feeder>(0, qid, 3, 4, 0, 1, uint8_t(c.mode), 0, out, pes.data(), aim, 1,
                                      arr({slot_col(1)}), 0, nullptr, nullptr));
        ASSERT_EQ(f->out_num, c.mode == 6 ? 1 : out);
        std::vector<Sink*> sinks;
        int n_sinks = c.mode == 6 ? 1 : out;
        for (int u = 0; u < n_sinks; u++) sinks.push_back(keep(ej_new<Sink>(qid, 4, uint8_t(c.mode == 6 ? 5 : u), 1)));
        send_rows(f, rows);
        // what each consumer got, by row number, with the hash it carried
        std::map<int, std::vector<std::pair<int, uint32_t>>> got;
        for (int u = 0; u < n_sinks; u++) {
            std::vector<uint32_t> hs;
            auto vals = drain(sinks[u], c.hashed ? &hs : nullptr);
            for (size_t k = 0; k < vals.size(); k++) got[int(vals[k])].push_back({u, c.hashed ? hs[k] : 0});
        }
        std::map<int64_t, uint32_t> hash_of_key;
        for (int i = 1; i <= 40; i++) {
            uint32_t h = got[i].empty() ? 0 : got[i][0].second;
            std::vector<int> want = c.where(i, h);
            std::vector<int> at;
            for (auto& g : got[i]) at.push_back(g.first);
            EXPECT_EQ(at, want) << "row " << i;
            for (auto& g : got[i]) EXPECT_EQ(g.second, h) << "one hash per row";
            if (c.mode == 1 && !got[i].empty()) {
                // equal keys (NULL included) carry equal hashes
                int64_t key = i % 5 == 0 ? -1 : i % 3;
                if (hash_of_key.count(key)) {
                    EXPECT_EQ(hash_of_key[key], h) << "row " << i;
                }
                hash_of_key[key] = h;
            }
            if (c.mode == 3 && !got[i].empty()) {
                EXPECT_EQ(h, uint32_t(tag_hash(0, rows[i - 1].first, rows[i - 1].second)));
            }
        }
        if (c.mode == 1) {
            EXPECT_EQ(hash_of_key[-1], 0u) << "a NULL key hashes no bytes";
        }
    }
}

TEST_F(Ejector, KeysEqualByTheirTypeMeetOnOneConsumerWithOneHash) {
    // DOUBLE 0 and -0 are equal but differ in their bytes; 1.5 is another key
    const double vals[] = {0.0, -0.0, 1.5, -0.0};
    std::vector<std::pair<SRow*, int>> rows;
    for (double d : vals) {
        OMVar c[2]{};
        var_set_bytes(&c[0], &d, 8);
        var_set_i8(&c[1], int64_t(rows.size()) + 1);
        int len = 0;
        SRow* r = make_srow(c, 2, len);
        rows.push_back({r, len});
    }
    Eval* key = slot_col(0);
    key->type = TYPE_R8;
    const int out = 4;
    auto pes = units(out);
    uint64_t qid = ej_new_query_id();
    auto* f = keep(ej_new<Feeder>(0, qid, 3, 4, 0, 1, uint8_t(1), 0, out, pes.data(), 0, 1, arr({key}), 0, nullptr,
                                  nullptr));
    std::vector<Sink*> sinks;
    for (int u = 0; u < out; u++) sinks.push_back(keep(ej_new<Sink>(qid, 4, uint8_t(u), 1)));
    send_rows(f, rows);
    std::map<int64_t, std::pair<int, uint32_t>> at;  // row number -> (consumer, hash)
    for (int u = 0; u < out; u++) {
        while (true) {
            uint32_t h = 0;
            SRow* r = sinks[u]->get_srow(1, h);
            if (!r) break;
            at[col_i8(r, sinks[u]->row_len, 1)] = {u, h};
        }
    }
    ASSERT_EQ(at.size(), 4u);
    EXPECT_EQ(at[1], at[2]);
    EXPECT_EQ(at[2], at[4]);
    EXPECT_NE(at[1].second, at[3].second);
}

TEST_F(Ejector, CreditWindowStopsAndResumesTheProducer) {
    auto pes = units(1);
    auto* f = keep(ej_new<Feeder>(0, q, 3, 4, 0, 1, uint8_t(6), 0, 1, pes.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                  nullptr));
    auto* s = keep(ej_new<Sink>(q, 4, 0, 1));
    int len = 0;
    SRow* row = int_row({7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, &len);  // several rows fill a message
    Runner w;
    std::atomic<int> sent{0};
    w.start([&] {
        for (int i = 0; i < 200; i++) {
            f->eject_srow(nullptr, row, len);
            sent++;
        }
        f->end_eject();
    });
    // eight full messages go out, then the producer waits for a credit
    ASSERT_TRUE(eventually([&] { return w.thd.load()->wait_state == EJ_WAIT_CREDIT; }));
    EXPECT_EQ(posted(EJ_MSG_DATA), 8);
    int per_msg = msg_data_size / len;
    // reading one message to its end returns one credit: exactly one more message goes
    for (int i = 0; i < per_msg; i++) ASSERT_NE(s->get_srow(1), nullptr);
    ASSERT_TRUE(eventually([&] { return posted(EJ_MSG_DATA) == 9 && w.thd.load()->wait_state == EJ_WAIT_CREDIT; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(posted(EJ_MSG_DATA), 9);
    // reading on lets everything through; the last partial message needs no credit
    int n = 0;
    while (SRow* r = s->get_srow(1)) {
        EXPECT_EQ(col_i8(r, s->row_len, 0), 7);
        n++;
    }
    w.join();
    EXPECT_EQ(w.number, 0);
    EXPECT_EQ(n + per_msg, 200);
    EXPECT_EQ(posted(EJ_MSG_END), 1);
    EXPECT_EQ(posted(EJ_MSG_RECPT), posted(EJ_MSG_DATA));
}

TEST_F(Ejector, LongRowsTravelChainedBetweenTheirNeighbours) {
    std::vector<OMVar> big(2);
    var_set_i8(&big[0], 2);
    std::string text(700, 'x');  // longer than one message's room
    for (size_t i = 0; i < text.size(); i++) text[i] = char('a' + i % 26);
    var_set_bytes(&big[1], text.data(), uint32_t(text.size()));
    int blen = 0;
    SRow* brow = make_srow(big.data(), 2, blen);
    int l1 = 0, l3 = 0;
    SRow* r1 = int_row({1}, &l1);
    SRow* r3 = int_row({3}, &l3);
    // without hashes (mode 6) and with them (mode 7: the hash leads the first piece)
    for (int mode : {6, 7}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        reset_posted();
        uint64_t qid = ej_new_query_id();
        auto pes = units(1);
        auto* f = keep(ej_new<Feeder>(0, qid, 3, 4, 0, 1, uint8_t(mode), 0, 1, pes.data(), 1 << 16, 1,
                                      arr({slot_col(0)}), 0, nullptr, nullptr));
        auto* s = keep(ej_new<Sink>(qid, 4, 0, 1));
        for (auto [r, l] : {std::pair{r1, l1}, std::pair{brow, blen}, std::pair{r3, l3}}) {
            _curr_thd->row_slot1 = _curr_thd->row_slot2 = r;
            f->eject_srow(nullptr, r, l);
        }
        _curr_thd->row_slot1 = _curr_thd->row_slot2 = nullptr;
        f->end_eject();
        EXPECT_EQ(posted(EJ_MSG_DATA), 3) << "the filling buffer goes first, then the long row alone";
        uint32_t h = 0;
        auto next = [&] { return mode == 7 ? s->get_srow(1, h) : s->get_srow(1); };
        SRow* a = next();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(col_i8(a, s->row_len, 0), 1);
        SRow* got = next();
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(s->row_len, blen);
        EXPECT_EQ(memcmp(got, brow, size_t(blen)), 0);
        if (mode == 7) {
            EXPECT_EQ(h, uint32_t(tag_hash(0, var_data(&big[0]), 8))) << "the long row's key hash";
        }
        SRow* c = next();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(col_i8(c, s->row_len, 0), 3);
        EXPECT_EQ(next(), nullptr);
    }
    var_clear(&big[1]);
}

TEST_F(Ejector, EndSendsThePartialMessageWithoutCreditAndPipesEndWithTheirSenders) {
    eje_wind_num = 1;
    auto pes = units(1);
    auto* f = keep(ej_new<Feeder>(0, q, 3, 4, 0, 1, uint8_t(6), 0, 1, pes.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                  nullptr));
    auto* s = keep(ej_new<Sink>(q, 4, 0, 2));  // two producers
    int len = 0;
    SRow* row = int_row({5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, &len);
    int per_msg = msg_data_size / len;
    for (int i = 0; i < per_msg + 1; i++) f->eject_srow(nullptr, row, len);  // one full message: the credit
    EXPECT_EQ(f->out_pipes[0].credits, 0);
    f->end_eject();  // the partial one goes anyway
    EXPECT_EQ(posted(EJ_MSG_DATA), 2);
    EXPECT_EQ(posted(EJ_MSG_END), 1);
    // one sender is left: the reader waits after the rows until its end arrives
    Runner r;
    std::atomic<int> n{0};
    r.start([&] {
        while (s->get_srow(1)) n++;
    });
    ASSERT_TRUE(eventually([&] { return n == per_msg + 1 && r.thd.load()->wait_state == EJ_WAIT_ROWS; }));
    auto* g = keep(ej_new<Feeder>(0, q, 5, 4, 0, 1, uint8_t(6), 0, 1, pes.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                  nullptr));
    g->end_eject();
    r.join();
    EXPECT_EQ(r.number, 0);
    EXPECT_EQ(s->get_srow(1), nullptr) << "all senders ended, queue empty: null at once";
}

TEST_F(Ejector, ErrorsReachTheWaitingReaderAndCancelStaysCancelled) {
    auto pes = units(1);
    auto* s = keep(ej_new<Sink>(q, 4, 0, 1));
    Runner r;
    r.start([&] { s->get_srow(1); });
    ASSERT_TRUE(eventually([&] { return r.thd.load()->wait_state == EJ_WAIT_ROWS; }));
    auto* f = keep(ej_new<Feeder>(0, q, 3, 4, 0, 1, uint8_t(6), 0, 1, pes.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                  nullptr));
    f->eject_error(ERR_LVL_SYSEX, 329);
    r.join();
    EXPECT_EQ(r.level, ERR_LVL_SYSEX);
    EXPECT_EQ(r.number, 329);

    // once cancelled, neither an abort nor an error message replaces code 11
    auto* c = keep(ej_new<Sink>(q, 6, 0, 1));
    c->abort(ERR_CMD_ENDED_EARLY);
    c->abort(ERR_NODE_FAILED);
    auto* f2 = keep(ej_new<Feeder>(0, q, 3, 6, 0, 1, uint8_t(6), 0, 1, pes.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                   nullptr));
    f2->eject_error(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    EXPECT_EQ(c->err_code, ERR_CMD_ENDED_EARLY);
}

TEST_F(Ejector, GoneReceiptsCloseThePipeAndClearingAnswersQueuedMessages) {
    auto pes = units(2);
    // consumer 1 does not exist: its rows come back as a gone receipt
    auto* f = keep(ej_new<Feeder>(0, q, 3, 4, 0, 1, uint8_t(4), 0, 2, pes.data(), 0, 0, nullptr, 0, nullptr,
                                  nullptr));
    auto* s = keep(ej_new<Sink>(q, 4, 0, 1));
    int len = 0;
    SRow* row = int_row({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, &len);
    int per_msg = msg_data_size / len;
    for (int i = 0; i < per_msg + 1; i++) f->eject_srow(nullptr, row, len);
    EXPECT_TRUE(f->out_pipes[1].closed);
    EXPECT_FALSE(f->out_pipes[0].closed);
    int before = posted(EJ_MSG_DATA);
    for (int i = 0; i < 5 * per_msg; i++) f->eject_srow(nullptr, row, len);
    EXPECT_EQ(posted(EJ_MSG_DATA) - before, 5) << "rows for the closed pipe are dropped";
    f->end_eject();
    EXPECT_EQ(posted(EJ_MSG_END), 2) << "the closed pipe still gets its end";

    // a gone receipt wakes a writer that waits for a credit; what it sends after is dropped
    eje_wind_num = 1;
    auto* w = keep(ej_new<Feeder>(0, q, 5, 4, 0, 1, uint8_t(6), 0, 1, pes.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                  nullptr));
    Runner r;
    std::atomic<int> rows_sent{0};
    r.start([&] {
        for (int i = 0; i < 4 * per_msg; i++, rows_sent++) w->eject_srow(nullptr, row, len);
    });
    ASSERT_TRUE(eventually([&] { return r.thd.load()->wait_state == EJ_WAIT_CREDIT; }));
    int data_before = posted(EJ_MSG_DATA);
    MsgBuff* gone = ej_msg_ops->alloc(-1);
    uint8_t* g = ej_msg_ops->bytes(gone);
    g[EJ_OFF_TYPE] = EJ_MSG_RECPT;
    put_u32le(g + EJ_OFF_LEN, EJ_RECPT_LEN);
    put_u64le(g + EJ_OFF_QID, q);
    put_u16le(g + 32, 5);
    g[37] = 1;
    on_msg_eje_recpt(gone);
    ej_msg_ops->release(gone);
    r.join();
    EXPECT_EQ(r.number, 0);
    EXPECT_EQ(rows_sent, 4 * per_msg);
    EXPECT_EQ(posted(EJ_MSG_DATA), data_before) << "nothing more reaches the consumer";

    // a consumer that ended early answers every unread message with a gone receipt
    int recpts = posted(EJ_MSG_RECPT);
    s->ended_early = 1;
    unreg_ejector(s);
    s->clear(nullptr);
    EXPECT_EQ(posted(EJ_MSG_RECPT) - recpts, 8);  // seven of the first producer, one of the second
}

TEST_F(Ejector, RegistryFindsTheNewestAndHandlesSignals) {
    auto* a = keep(ej_new<Sink>(q, 7, 1, 1));
    auto* b = keep(ej_new<Sink>(q, 7, 1, 1));
    EXPECT_EQ(get_data_ej(q, 7, 1), b);
    EXPECT_EQ(get_data_ej(q, 7, 2), nullptr);
    EjeNode n{};
    n.node = 1, n.step = 7, n.unit = 1;
    XList list;
    xlist_init(&list);
    xlist_append(&list, &n);
    fire_ejectors(&list, q);  // running already: nothing starts
    MsgBuff* m = ej_msg_ops->alloc(-1);
    uint8_t* p = ej_msg_ops->bytes(m);
    p[EJ_OFF_TYPE] = EJ_MSG_SIGNAL;
    put_u16le(p + EJ_OFF_SRC, 1);
    put_u32le(p + EJ_OFF_LEN, EJ_SIGNAL_LEN);
    put_u64le(p + EJ_OFF_QID, q);
    put_u16le(p + 32, 7);
    p[36] = 1;
    for (int sig : {12, 7}) {
        put_u32le(p + 40, uint32_t(sig));
        on_msg_eje_signal(m);
    }
    ej_msg_ops->release(m);
    EXPECT_EQ(b->signals, std::vector<int>{7});
    EXPECT_TRUE(a->signals.empty());
}

// An ejector that runs as a task: counts its runs, reads its pipe to the end, ends.
struct Counting : DataEj {
    static inline std::atomic<int> runs{0};
    Counting(uint64_t q, uint16_t step)
        : DataEj(0, q, step, 9, 0, 1, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr) {
        make_in_pipes(1, 1);
    }
    void execute(char*) override {
        runs++;
        while (get_srow(1)) {
        }
        end_eject();
    }
};

TEST_F(Ejector, DataBeforeTheStartSignalStartsTheEjectorOnce) {
    start_pool();
    Counting::runs = 0;
    auto* c = ej_new<Counting>(q, 4);
    reg_ejector(c);  // the task destroys it
    auto pes = units(1);
    auto* f = keep(ej_new<Feeder>(0, q, 3, 4, 0, 1, uint8_t(6), 0, 1, pes.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                  nullptr));
    int len = 0;
    SRow* row = int_row({1}, &len);
    f->eject_srow(nullptr, row, len);
    f->end_eject();  // the data message starts it
    on_fire_ejector(q, 4, 0);
    ASSERT_TRUE(eventually([&] { return get_data_ej(q, 4, 0) == nullptr; }));
    EXPECT_EQ(Counting::runs, 1);
}

// Waits for rows that never come, until something ends the wait.
struct Waiting : DataEj {
    Waiting(uint64_t q, uint16_t step, uint8_t lpu)
        : DataEj(0, q, step, 9, lpu, 1, 6, 0, 0, nullptr, 1 << 16, 0, nullptr, 0, nullptr, nullptr) {
        make_in_pipes(1, 1);
    }
    void execute(char*) override {
        while (get_srow(1)) {
        }
        end_eject();
    }
};

TEST_F(Ejector, CancelWaitsForEveryRunningEjectorsReceipt) {
    start_pool();
    // two running ejectors that wait for rows, one registered that never started
    auto* w1 = ej_new<Waiting>(q, 4, 0);
    auto* w2 = ej_new<Waiting>(q, 4, 1);
    auto* idle = ej_new<Waiting>(q, 5, 0);
    for (DataEj* e : {static_cast<DataEj*>(w1), static_cast<DataEj*>(w2), static_cast<DataEj*>(idle)}) reg_ejector(e);
    on_fire_ejector(q, 4, 0);
    on_fire_ejector(q, 4, 1);
    ASSERT_TRUE(eventually([&] { return w1->running && w2->running; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // a cancel from a node that did not issue the query changes nothing
    EXPECT_EQ(on_cancel_ejector(q, 2, 0), 0);
    EXPECT_EQ(w1->err_code, 0);
    EXPECT_NE(get_data_ej(q, 5, 0), nullptr);
    auto pes = units(1);
    cancel_ejectors(nullptr, 1, pes.data(), q);
    EXPECT_EQ(posted(EJ_MSG_CANCEL_RESP), 2);
    EXPECT_EQ(get_data_ej(q, 4, 0), nullptr);
    EXPECT_EQ(get_data_ej(q, 5, 0), nullptr) << "the idle one is destroyed, not counted";
    EXPECT_EQ(posted(EJ_MSG_ERROR), 0) << "a cancel sends no error downstream";
    EXPECT_EQ(posted(EJ_MSG_END), 0);
}

TEST_F(Ejector, CancelCountsEarlyReceiptsAndStopsWaitingForADeadNode) {
    CluNode saved = clu_nodes[2];
    clu_nodes[2].node_id = 2;
    clu_nodes[2].state = NODE_STATE_ALIVE;
    auto receipt = [&](uint64_t cookie) {
        MsgBuff* m = ej_msg_ops->alloc(-1);
        uint8_t* p = ej_msg_ops->bytes(m);
        p[EJ_OFF_TYPE] = EJ_MSG_CANCEL_RESP;
        put_u16le(p + EJ_OFF_SRC, 2);
        put_u32le(p + EJ_OFF_LEN, EJ_CANCEL_RESP_LEN);
        put_u64le(p + EJ_OFF_QID, q);
        put_u64le(p + 32, cookie);
        on_msg_eje_cancel_resp(m);
        ej_msg_ops->release(m);
    };
    std::vector<int16_t> pes = {2, 0};
    // node 2 answers 2 and both receipts arrive before its answer: no wait
    cancel_script() = [&](const uint16_t* nodes, int n, uint64_t, uint64_t cookie, uint8_t* counts) {
        ASSERT_EQ(n, 1);
        EXPECT_EQ(nodes[0], 2);
        receipt(cookie);
        receipt(cookie + 8);  // not a waiting canceller: ignored
        receipt(cookie);
        counts[0] = 2;
    };
    cancel_ejectors(nullptr, 1, pes.data(), q);

    // node 2 answers 3 and dies before sending any
    cancel_script() = [&](const uint16_t*, int, uint64_t, uint64_t, uint8_t* counts) { counts[0] = 3; };
    Runner r;
    r.start([&] { cancel_ejectors(nullptr, 1, pes.data(), q); });
    ASSERT_TRUE(eventually([&] { return r.done || r.thd.load()->wait_state == EJ_WAIT_CANCEL; }));
    EXPECT_FALSE(r.done);
    eje_on_node_dead(2);
    r.join();

    // node 2 dies after answering but before the counts are stored: nothing to wait for
    cancel_script() = [&](const uint16_t*, int, uint64_t, uint64_t, uint8_t* counts) {
        counts[0] = 3;
        clu_nodes[2].state = NODE_STATE_DEAD;
        eje_on_node_dead(2);
    };
    Runner r2;
    r2.start([&] { cancel_ejectors(nullptr, 1, pes.data(), q); });
    EXPECT_TRUE(eventually([&] { return r2.done.load(); }, 3000));
    r2.join();

    // the kill of the cancelling transaction releases the canceller, and only that one's
    clu_nodes[2].state = NODE_STATE_ALIVE;
    cancel_script() = [&](const uint16_t*, int, uint64_t, uint64_t, uint8_t* counts) { counts[0] = 3; };
    auto* trans = static_cast<TransCtl*>(mc_alloc0(g_mem, sizeof(TransCtl)));
    trans->trans_id = 42;
    Runner r3;
    r3.start([&] {
        TransCtl* own = _curr_thd->trans;
        _curr_thd->trans = trans;
        cancel_ejectors(nullptr, 1, pes.data(), q);
        _curr_thd->trans = own;
    });
    ASSERT_TRUE(eventually([&] { return r3.thd.load()->wait_state == EJ_WAIT_CANCEL; }));
    abort_eje_cancel_waiter(r3.thd.load(), 41);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(r3.done);
    abort_eje_cancel_waiter(r3.thd.load(), 42);
    r3.join();
    mc_free(trans);
    clu_nodes[2] = saved;
}

TEST_F(Ejector, ACountPastOneByteOnThisNodeIsNotWrappedIntoAWaitForTooFew) {
    // 300 running ejectors here: a wrapped count (44) would wait for receipts that match
    // nothing; the count is taken as no answer instead
    std::vector<DataEj*> ejs;
    for (int i = 0; i < 300; i++) {
        DataEj* e = ej_new<Waiting>(q, uint16_t(10 + i), 0);
        e->running = 1;  // as if a task ran it; nothing sends its receipt
        reg_ejector(e);
        ejs.push_back(e);
    }
    auto pes = units(1);
    Runner r;
    r.start([&] { cancel_ejectors(nullptr, 1, pes.data(), q); });
    bool returned = eventually([&] { return r.done.load(); }, 3000);
    EXPECT_TRUE(returned);
    if (!returned) eje_on_node_dead(uint16_t(my_node_id));  // let the waiting canceller go
    r.join();
    for (DataEj* e : ejs) {
        EXPECT_EQ(e->err_code, ERR_CMD_ENDED_EARLY);
        unreg_ejector(e);
        ej_destroy(e);
    }
}

TEST_F(Ejector, NodeDeathAndKillEndTheWaits) {
    // a query issued by node 2: its ejectors here fail with 1125 when node 2 dies
    uint64_t q2 = uint64_t(2) << 48 | 77;
    auto* s = keep(ej_new<Sink>(q2, 4, 0, 1));
    Runner r;
    r.start([&] { s->get_srow(1); });
    ASSERT_TRUE(eventually([&] { return r.thd.load()->wait_state == EJ_WAIT_ROWS; }));
    eje_on_node_dead(2);
    r.join();
    EXPECT_EQ(r.number, ERR_NODE_FAILED);

    // a collector's receiving ejector fails when a node of its PE array dies, even with
    // no producer there
    auto* res = keep(ej_new<EjResult>(q, 6));
    std::vector<int16_t> pes = {1, 0, 3, 0};
    res->npe = 2, res->pes = pes.data();
    eje_on_node_dead(3);
    EXPECT_EQ(res->err_code, ERR_NODE_FAILED);

    // the kill of a thread waiting for a credit: ERR_ABORT at level 4 (a window of 0 counts as 1)
    eje_wind_num = 0;
    auto one = units(1);
    auto* f = keep(ej_new<Feeder>(0, q, 3, 8, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                  nullptr));
    keep(ej_new<Sink>(q, 8, 0, 1));
    Runner w;
    w.start([&] {
        int len = 0;
        SRow* row = int_row({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, &len);
        for (;;) f->eject_srow(nullptr, row, len);
    });
    ASSERT_TRUE(eventually([&] { return w.thd.load()->wait_state == EJ_WAIT_CREDIT; }));
    EXPECT_EQ(posted(EJ_MSG_DATA), 1) << "a window of 0 lets one message go, not none";
    abort_eje_waiter(w.thd.load(), 0);
    w.join();
    EXPECT_EQ(w.level, ERR_LVL_ABORT);
    EXPECT_EQ(w.number, ERR_ABORT);
}

TEST_F(Ejector, MalformedMessagesNeverCrash) {
    auto* s = keep(ej_new<Sink>(q, 4, 0, 3, 2));
    auto pes = units(1);
    auto* f = keep(ej_new<Feeder>(0, q, 3, 4, 0, 1, uint8_t(6), 0, 1, pes.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                  nullptr));
    std::mt19937 rng(1234);
    int raised = 0;
    for (int iter = 0; iter < 3000; iter++) {
        int type = EJ_MSG_DATA + int(rng() % 6);
        MsgBuff* m = ej_msg_ops->alloc(-1);
        uint8_t* p = ej_msg_ops->bytes(m);
        uint32_t len = 24 + rng() % 120;
        for (uint32_t i = 24; i < len; i++) p[i] = uint8_t(rng());
        p[EJ_OFF_TYPE] = uint8_t(type);
        put_u16le(p + EJ_OFF_SRC, 1);
        // mostly addressed to the sink (or the feeder for receipts), so the fields count
        if (rng() % 4) {
            put_u64le(p + EJ_OFF_QID, q);
            put_u16le(p + 32, 3);
            put_u16le(p + 34, type == EJ_MSG_RECPT ? uint16_t(rng() % 3) : 4);
            if (type == EJ_MSG_DATA) p[39] = 0, put_u16le(p + 40, uint16_t(rng() % 4));
            if (type == EJ_MSG_END) p[37] = 0, put_u16le(p + 38, uint16_t(rng() % 4));
            if (type == EJ_MSG_ERROR) p[36] = 0;
        }
        if (rng() % 8 == 0) len = uint32_t(rng() % 40);
        put_u32le(p + EJ_OFF_LEN, len);
        if (type == EJ_MSG_DATA) {
            deliver_eje_data(m);
        } else {
            switch (type) {
            case EJ_MSG_END: on_msg_eje_end(m); break;
            case EJ_MSG_RECPT: on_msg_eje_recpt(m); break;
            case EJ_MSG_SIGNAL: on_msg_eje_signal(m); break;
            case EJ_MSG_CANCEL_RESP: on_msg_eje_cancel_resp(m); break;
            default: on_msg_eje_error(m); break;
            }
            ej_msg_ops->release(m);
        }
        // read whatever is queued; bad rows raise ERR_RPC_PARAM_BAD, recorded errors their own
        for (int pipe = 1; pipe <= 2; pipe++) {
            try {
                for (int k = 0; k < 50 && s->in_pipes[pipe - 1].head; k++) s->get_srow(pipe);
            } catch (OMEx&) {
                raised++;
                clear_error_slot();
                s->err_code = 0, s->err_level = 0;
                // a malformed message is dropped whole so reading can go on
                if (MsgBuff* bad = s->in_pipes[pipe - 1].cur) {
                    s->in_pipes[pipe - 1].head = *ej_msg_ops->link(bad);
                    if (s->in_pipes[pipe - 1].tail == bad) s->in_pipes[pipe - 1].tail = nullptr;
                    s->in_pipes[pipe - 1].cur = nullptr;
                    s->in_pipes[pipe - 1].off = 0;
                    ej_msg_ops->release(bad);
                }
            }
        }
        f->err_code = 0, f->err_level = 0;
    }
    EXPECT_GT(raised, 0);
}

}  // namespace
