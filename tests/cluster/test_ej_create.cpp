// test_ej_create.cpp: the ejector-creation calls with the filter ejector's requests, node
// 1 real and node 2 scripted on loopback (node 3 dead): the request layouts of both call
// forms, ejectors built and registered here from this node's and node 2's requests (one
// per element of this node, one answer per node), the header's transaction joined when
// the ejector runs, dead nodes refused before anything is sent, and handlers that fail
// half-way leaving nothing registered and no memory behind.
#include <gtest/gtest.h>

#include <functional>

#include "ej_create_fixture.h"

namespace {

// The test captures the bytes node 2 receives and reads them back in wire order. Every read moves
// the same cursor, so the checks below must keep the order of the fields: common block, keys,
// targets, filter, transaction header, senders count.
TEST_F(EjCreate, TheOneNodeRequestCarriesTheCommonBlockTheTransactionAfterTheFilterThenTheSenders) {
    struct Case {
        const char* what;
        int mode;
        PE aim;
        // Flat pairs of node and unit, so a list has half as many elements as numbers: {2, 0, 1,
        // 0} is two elements, unit 0 of node 2 and unit 0 of node 1. The calls take that halved
        // count beside the pointer.
        std::vector<int16_t> pes;
        std::vector<int> keys, targets;  // column numbers (0: a null entry)
        bool filter;
    } cases[] = {
        {"mode 6 with keys, targets and a filter", 6, {1, 4}, {1, 4}, {3}, {1, 2}, true},
        {"no keys, no targets, no filter", 5, {0, 0}, {2, 0, 1, 0}, {}, {}, false},
        {"a null key travels as an empty expression", 1, {0, 0}, {2, 0}, {0, 5}, {}, false},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        TransCtl* trans = new_trans(2);
        trans->trans_id = 4242;
        std::vector<uint16_t> listed;
        TransHdr want{};
        int err = -1;
        auto req = serve2(
            [&] {
                bind_trans(trans);
                // The expected header is taken before the call, on the thread the transaction is
                // bound to, so the isolation level and command number read from the wire can be
                // compared with what the caller had at that moment.
                want = trans_hdr_call_form(trans);
                std::vector<Eval*> keys, targets;
                for (int k : c.keys) keys.push_back(k ? wire_test_col(k) : nullptr);
                for (int t : c.targets) targets.push_back(wire_test_col(t));
                rfc_cre_filt_ej(nullptr, PE{2, 3}, q, STEP, AIM_STEP, AIM_PIPE, uint8_t(c.mode), int(c.pes.size() / 2),
                                c.pes.data(), c.aim, int(keys.size()), keys.empty() ? nullptr : keys.data(),
                                int(targets.size()), targets.empty() ? nullptr : targets.data(),
                                c.filter ? wire_test_const("x") : nullptr, 7);
                // Read after the call has returned and before the transaction is unbound: by then
                // the call must have entered its target, node 2, in the transaction's
                // participants.
                listed = participants(trans);
                bind_trans(nullptr);
            },
            {}, &err, 0, 0, 42);
        ASSERT_FALSE(req.empty()) << c.what;
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RFC_CRE_FILTER) << c.what;
        MsgBuff* m = readable(req);
        // The 3 is the unit of the target PE{2, 3}. This form carries it in the common block
        // because one request builds one ejector.
        expect_fixed(m, true, q, 3, c.mode, c.aim, c.pes, c.what);
        EXPECT_EQ(read_exprs(m), c.keys) << c.what;
        EXPECT_EQ(read_exprs(m), c.targets) << c.what;
        Eval* f = msg_get_eval(m);
        EXPECT_EQ(f != nullptr, c.filter) << c.what;
        TransHdr h = rrow_get_trans_hdr(m);
        EXPECT_EQ(h.trans_id, 4242u) << c.what;
        EXPECT_EQ(h.node, 1) << c.what << ": the sender's node";
        EXPECT_EQ(h.iso_level, want.iso_level) << c.what;
        EXPECT_EQ(h.cmd_id, want.cmd_id) << c.what;
        EXPECT_EQ(msg_get_i4(m), 7) << c.what << ": the senders count comes last";
        // The cursor counts payload bytes without the message header, so reaching the message size
        // less MSG_HDR_SIZE means that the reads above consumed the whole payload.
        EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE) << c.what << ": nothing else";
        EXPECT_EQ(listed, std::vector<uint16_t>{2}) << c.what << ": the target is a participant";
        free_udp_buff(m);
        trans_release_proxy_stubs(trans);
        release_trans_ctl(trans);
    }
}

TEST_F(EjCreate, TheManyNodeRequestStartsWithTheTransactionAndCarriesNoUnit) {
    uint64_t q = ej_new_query_id();
    // Both elements lie on node 2, units 0 and 1. The receiver finds its own units in this list,
    // which is why the request needs no unit field and one message is enough for the two.
    std::vector<int16_t> pes = {2, 0, 2, 1};
    int err = -1;
    auto req = serve2(
        [&] {
            Eval* keys[] = {wire_test_col(2)};
            rmc_cre_filt_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 1, 2, pes.data(), PE{0, 0}, 1, keys, 0, nullptr,
                            nullptr, 3);
        },
        std::vector<uint8_t>(8, 0), &err);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RMC_CRE_FILTER);
    // Here the transaction header is read first, whereas the one-node form has it between the
    // filter and the senders count. A reader that mixes up the two forms would take header bytes
    // for the aim and the query id.
    MsgBuff* m = readable(req);
    TransHdr h = rrow_get_trans_hdr(m);
    EXPECT_EQ(h.trans_id, 0u) << "a thread outside any transaction sends an empty header";
    expect_fixed(m, false, q, 0, 1, PE{0, 0}, pes, "many-node");
    EXPECT_EQ(read_exprs(m), std::vector<int>{2});
    EXPECT_EQ(read_exprs(m), std::vector<int>{});
    EXPECT_EQ(msg_get_eval(m), nullptr);
    EXPECT_EQ(msg_get_i4(m), 3);
    EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE);
    free_udp_buff(m);
    EXPECT_TRUE(inbox2().next(45, 100).empty()) << "one request for the node, whatever its elements";
}

TEST_F(EjCreate, ModeSixBuildsOneEjectorWithOneOutPipeToTheAim) {
    uint64_t q = ej_new_query_id();
    TransCtl* trans = new_trans(1);
    trans->trans_id = 5151;
    // Two consumers are listed, yet mode 6 must not open a pipe for either of them: the single out
    // pipe below goes to the aim PE{2, 5}, which is not in this list.
    std::vector<int16_t> pes = {1, 2, 2, 0};
    EXPECT_EQ(on_thread([&] {
                  bind_trans(trans);
                  Eval* targets[] = {wire_test_col(1), wire_test_col(2)};
                  // through the table the scans call
                  dist_calls->rfc_cre_filt_ej(nullptr, PE{1, 2}, q, STEP, AIM_STEP, AIM_PIPE, 6, 2, pes.data(),
                                              PE{2, 5}, 0, nullptr, 2, targets, wire_test_const("y"), 4);
                  bind_trans(nullptr);
              }),
              0);
    // The target PE{1, 2} is on this node, so the ejector is looked up here under unit 2. The
    // senders count 4 given to the call comes back as the pending count of its one in pipe.
    DataEj* e = take(q, STEP, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tag, EJ_TAG_FILTER);
    EXPECT_EQ(e->aim_step, AIM_STEP);
    EXPECT_EQ(e->aim_pipe, AIM_PIPE);
    EXPECT_EQ(e->eje_mode, 6);
    ASSERT_EQ(e->out_num, 1);
    EXPECT_EQ(e->out_pipes[0].node, 2);
    EXPECT_EQ(e->out_pipes[0].lpu, 5);
    ASSERT_EQ(e->in_num, 1);
    EXPECT_EQ(e->in_pipes[0].pending, 4);
    EXPECT_EQ(e->target_num, 2);
    ASSERT_NE(e->targets, nullptr);
    EXPECT_EQ(ej_test_col_of(e->targets[1]), 2);
    ASSERT_NE(e->filter, nullptr);
    EXPECT_EQ(mc_owner(e->targets), e->mem) << "its expressions live in its own memory";
    EXPECT_EQ(e->trans_id, 5151u);
    EXPECT_EQ(e->home_node, 1);
    EXPECT_EQ(e->running, 0) << "a created ejector waits for its start";
    // Unit 0 appears in the consumer list but was not the target, so no ejector may be registered
    // under it.
    EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr);
    release_trans_ctl(trans);
}

TEST_F(EjCreate, InstallingChangesOnlyTheFilterEntryOfTheTableInForce) {
    // Static because dist_calls is left pointing at this table when the test body returns; a local
    // table would be gone by then.
    static DistCallOps other;
    other = dist_calls_default;
    // A function of the test's own gives this entry an address that differs from the default one,
    // so an install that copied the whole default table over the one in force would show up in the
    // comparison below.
    other.rfc_cre_window_ej = [](auto...) {};
    dist_calls = &other;
    install_ej_create();
    EXPECT_EQ(dist_calls->rfc_cre_window_ej, other.rfc_cre_window_ej) << "another owner's entry stays";
    EXPECT_EQ(dist_calls->rfc_cre_filt_ej, &rfc_cre_filt_ej);
    EXPECT_EQ(dist_calls->fire_ejectors, dist_calls_default.fire_ejectors);
}

TEST_F(EjCreate, ManyNodeBuildsOnePerElementOfEachNodeAndEachNodeAnswersOnce) {
    // this node's call: node 1 builds its two here, node 2 (scripted) answers once
    uint64_t q = ej_new_query_id();
    // Four elements, units 0 and 1 on both nodes. The list serves twice: it says where ejectors
    // are built, two here and two on node 2, and it names the consumers, so every ejector gets
    // four out pipes, the last one to {2, 1}.
    std::vector<int16_t> pes = {1, 0, 2, 0, 1, 1, 2, 1};
    int err = -1;
    auto req = serve2(
        [&] {
            Eval* targets[] = {wire_test_col(1)};
            rmc_cre_filt_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 4, 4, pes.data(), PE{0, 0}, 0, nullptr, 1, targets,
                            nullptr, 2);
        },
        std::vector<uint8_t>(8, 0), &err);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(inbox2().next(45, 100).empty());
    for (uint8_t lpu : {0, 1}) {
        DataEj* e = take(q, STEP, lpu);
        ASSERT_NE(e, nullptr) << int(lpu);
        EXPECT_EQ(e->out_num, 4) << "every element is a consumer";
        EXPECT_EQ(e->out_pipes[3].node, 2);
        EXPECT_EQ(e->out_pipes[3].lpu, 1);
        EXPECT_EQ(e->in_pipes[0].pending, 2);
        EXPECT_EQ(e->target_num, 1);
    }
    // The two local ejectors come from one call with the same expressions. Separate memory
    // contexts let either be destroyed without taking the other's targets with it.
    EXPECT_NE(take(q, STEP, 0)->mem, get_data_ej(q, STEP, 1)->mem) << "each its own copies";
    EXPECT_EQ(get_data_ej(q, STEP, 2), nullptr);

    // node 2's call of the same request for another query: two ejectors here, one answer
    uint64_t q2 = ej_new_query_id();
    std::vector<uint8_t> payload(req.begin() + MSG_HDR_SIZE, req.end());
    // The captured request is reused with a new query id, since the ejectors of the first query
    // are still registered under the old one. The id follows the transaction header and the 4
    // bytes of the aim: node (2), unit (1) and one more byte.
    put_u64le(&payload[TRANS_HDR_LEN + 4], q2);
    auto r = ask1(EJ_RMC_CRE_FILTER, payload);
    ASSERT_EQ(r.size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(r[MSG_OFF_TYPE], 46);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + MSG_HDR_SIZE, r.end()), std::vector<uint8_t>(8, 0));
    EXPECT_TRUE(inbox2().next(46, 100).empty()) << "one answer for both";
    EXPECT_NE(take(q2, STEP, 0), nullptr);
    EXPECT_NE(take(q2, STEP, 1), nullptr);

    // a list without this node: nothing built, answered all the same
    uint64_t q3 = ej_new_query_id();
    Bytes none;
    none.raw(std::vector<uint8_t>(TRANS_HDR_LEN, 0).data(), TRANS_HDR_LEN);
    // The many-node layout by hand: aim, query, step, aim step, aim pipe, character set 0, mode 5,
    // one consumer, 4 bytes of consumers, then the element {2, 0}. Unlike the one-node form it has
    // no unit byte between the aim step and the aim pipe.
    none.u2(0).u1(0).u1(0).u8(q3).u2(STEP).u2(AIM_STEP).u2(AIM_PIPE).u2(0).i4(5).i4(1).u2(4).u2(2).u1(0).u1(0);
    none.i4(0).i4(0).u2(0).i4(1);
    expect_answer(EJ_RMC_CRE_FILTER, none.b, 0);
    EXPECT_EQ(get_data_ej(q3, STEP, 0), nullptr);
}

// A one-node request of node 2 for a filter ejector of mode 6 to node 2 with no producers,
// in the given transaction of node 2.
std::vector<uint8_t> filter_request(uint64_t q, uint64_t trans_id) {
    // Tests below patch this request by offset, so the field order is fixed: aim at 0, query 4,
    // step 12, aim step 14, unit 16, aim pipe 17, character set 19, mode 21, consumer count 25,
    // consumer bytes 29, key count 31, target count 35, filter 39, then the transaction header.
    Bytes b;
    b.u2(2).u1(0).u1(0).u8(q).u2(STEP).u2(AIM_STEP).u1(0).u2(AIM_PIPE).u2(0).i4(6).i4(0).u2(0);
    b.i4(0).i4(0).u2(0);  // no keys, no targets, no filter
    TransHdr h{};
    h.trans_id = trans_id;
    h.node = 2;
    h.cmd_id = 1;
    h.iso_level = 1;
    uint8_t x[TRANS_HDR_LEN];
    trans_hdr_put(x, h);
    b.raw(x, TRANS_HDR_LEN);
    // With no senders the ejector has no input to wait for, so it can reach its end as soon as it
    // is started.
    b.i4(0);
    return b.b;
}

TEST_F(EjCreate, TheCreatedEjectorJoinsTheHeadersTransactionWhenItRuns) {
    // node 2's transaction 8001 has a proxy here; 8002 has none
    EXPECT_EQ(on_thread([] {
                  TransHdr h{};
                  h.trans_id = 8001;
                  h.node = 2;
                  h.cmd_id = 1;
                  h.iso_level = 1;
                  // Touching the header makes the proxy for (2, 8001) ahead of the request, so the
                  // first case joins an existing transaction while the second has to make its own.
                  // The thread then unbinds it, and the proxy stays behind to be found.
                  trans_hdr_touch(h);
                  bind_trans(nullptr);
              }),
              0);
    ASSERT_NE(find_proxy_trans(2, 8001), nullptr);
    struct Case {
        const char* what;
        uint64_t trans_id;
        int ends_with;  // the message node 2 gets from the ejector
        int level, number;
    } cases[] = {
        {"a transaction with a proxy here: joined, the ejector ends", 8001, EJ_MSG_END, 0, 0},
        {"a transaction of node 2 without a proxy here: one is made, the ejector ends", 8002, EJ_MSG_END, 0, 0},
    };
    for (const Case& c : cases) {
        // Drops what the previous case left, so that the end message awaited below can come from
        // this case's ejector alone.
        inbox2().clear();
        uint64_t q = ej_new_query_id();
        auto r = ask1(EJ_RFC_CRE_FILTER, filter_request(q, c.trans_id), 42);
        ASSERT_EQ(r.size(), size_t(MSG_HDR_SIZE)) << c.what << ": the empty answer";
        EXPECT_EQ(r[MSG_OFF_TYPE], 43) << c.what;
        DataEj* e = get_data_ej(q, STEP, 0);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->trans_id, c.trans_id) << c.what;
        EXPECT_EQ(e->home_node, 2) << c.what;
        // Creation only registers the ejector; this call starts it. Its end message goes to node 2
        // because the request's mode 6 aims at {2, 0}.
        on_fire_ejector(q, STEP, 0);
        auto m = inbox2().next(c.ends_with);
        ASSERT_FALSE(m.empty()) << c.what;
        EXPECT_EQ(get_u64le(&m[EJ_OFF_QID]), q) << c.what;
        if (c.level) {
            EXPECT_EQ(int8_t(m[37]), c.level) << c.what;
            EXPECT_EQ(get_u16le(&m[38]), c.number) << c.what;
        }
        // The removal may come after the end message has reached node 2, so the test polls for it
        // instead of looking once.
        EXPECT_TRUE(eventually([&] { return get_data_ej(q, STEP, 0) == nullptr; })) << c.what << ": gone when done";
    }
    EXPECT_NE(find_proxy_trans(2, 8002), nullptr) << "the ejector made the proxy it joined";
    // The proxies outlive the ejectors that joined them, so both are aborted here, including the
    // one the second case caused to be made.
    abort_proxy_trans(2, 8001);
    abort_proxy_trans(2, 8002);
}

TEST_F(EjCreate, AnErrorANodeAnswersIsRaisedByTheCallerAfterEveryNodeAnswered) {
    struct Case {
        const char* what;
        bool many;
    } cases[] = {{"one-node", false}, {"many-node, this node building too", true}};
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // In the many-node call this list also places ejectors, so unit 0 is built here as well as
        // on node 2. In the one-node call it lists consumers only and the target is {2, 0}, so
        // nothing is built on this node.
        std::vector<int16_t> pes = {1, 0, 2, 0};
        int err = -1;
        auto req = serve2(
            [&] {
                if (c.many)
                    rmc_cre_filt_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(), PE{0, 0}, 0, nullptr, 0,
                                    nullptr, nullptr, 1);
                else
                    rfc_cre_filt_ej(nullptr, PE{2, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(), PE{0, 0}, 0,
                                    nullptr, 0, nullptr, nullptr, 1);
            },
            {}, &err, ERR_LVL_ERROR, ERR_TABLE_DROPPED, c.many ? 45 : 42);
        ASSERT_FALSE(req.empty()) << c.what;
        EXPECT_EQ(err, ERR_TABLE_DROPPED) << c.what << ": node 2's error";
        // what this node built stays until the query's cancel removes it
        EXPECT_EQ(take(q, STEP, 0) != nullptr, c.many) << c.what;
    }
}

TEST_F(EjCreate, RequestsThatCannotTravelAreRefusedUnsent) {
    struct Case {
        const char* what;
        bool many;
        int keys;
        // Used by the one-node calls alone. The unit travels in one byte, which holds 0 to 255;
        // 256 cut to a byte would become 0 and address another unit, so the call has to refuse it.
        PE target;
    } cases[] = {
        {"a many-node request beyond one message", true, 3000, {2, 0}},
        {"a one-node request chains its fragments and goes", false, 3000, {2, 0}},
        {"a target unit no byte holds", false, 0, {2, 256}},
    };
    for (const Case& c : cases) {
        inbox2().clear();
        uint64_t q = ej_new_query_id();
        std::vector<int16_t> pes = {2, 0};
        int err = -1;
        auto req = serve2(
            [&] {
                std::vector<Eval*> keys;
                for (int i = 0; i < c.keys; i++) keys.push_back(wire_test_col(1));
                if (c.many)
                    rmc_cre_filt_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 1, 1, pes.data(), PE{0, 0}, c.keys,
                                    keys.data(), 0, nullptr, nullptr, 1);
                else
                    rfc_cre_filt_ej(nullptr, c.target, q, STEP, AIM_STEP, AIM_PIPE, 1, 1, pes.data(), PE{0, 0},
                                    c.keys, keys.data(), 0, nullptr, nullptr, 1);
            },
            {}, &err, 0, 0, c.many ? 45 : 42);
        bool sent = !req.empty();
        EXPECT_EQ(err, sent ? 0 : ERR_RPC_PARAM_BAD) << c.what;
        // Of the three cases just the middle one is sent: 3000 keys are too much for a single
        // many-node message, while a one-node request may spread over chained fragments.
        EXPECT_EQ(sent, !c.many && c.keys > 0) << c.what;
    }
}

TEST_F(EjCreate, ADeadOrMissingNodeRefusesTheCallBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        bool many;
        PE target;
        // In the third case nodes 1 and 2 are alive and stand before dead node 3. That nothing is
        // built or sent even so shows that the whole list is checked before the first element is
        // acted on.
        std::vector<int16_t> pes;
    } cases[] = {
        {"one-node to a dead node", false, {3, 0}, {3, 0}},
        {"one-node to node 0", false, {0, 0}, {1, 0}},
        {"many-node with a dead node in the list", true, {0, 0}, {1, 0, 2, 0, 3, 1}},
        {"many-node with node 0 in the list", true, {0, 0}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        inbox2().clear();
        uint64_t q = ej_new_query_id();
        TransCtl* trans = new_trans(1);
        trans->trans_id = 777;
        std::vector<uint16_t> listed;
        int err = on_thread([&] {
            bind_trans(trans);
            try {
                if (c.many)
                    rmc_cre_filt_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, int(c.pes.size() / 2), c.pes.data(),
                                    PE{0, 0}, 0, nullptr, 0, nullptr, nullptr, 1);
                else
                    rfc_cre_filt_ej(nullptr, c.target, q, STEP, AIM_STEP, AIM_PIPE, 5, int(c.pes.size() / 2),
                                    c.pes.data(), PE{0, 0}, 0, nullptr, 0, nullptr, nullptr, 1);
            } catch (OMEx&) {
                // The participants are read while the transaction is still bound, then the error
                // is thrown on so that on_thread can report its number to the checks below.
                listed = participants(trans);
                bind_trans(nullptr);
                throw;
            }
        });
        EXPECT_EQ(err, ERR_NODE_FAILED) << c.what;
        EXPECT_TRUE(inbox2().next(-1, 200).empty()) << c.what << ": nothing sent";
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what << ": nothing built here";
        EXPECT_EQ(listed, std::vector<uint16_t>{}) << c.what << ": no participant for a call never sent";
        trans_release_proxy_stubs(trans);
        release_trans_ctl(trans);
    }
}

// Gives a request of filter_request one consumer, {2, 0}.
void with_consumer(std::vector<uint8_t>& b) {
    // Sets the consumer count to 1 and its byte length to 4, then puts the element in front of the
    // key count at offset 31. All later fields move up by 4 bytes, so a patch at a fixed offset
    // past 31 has to be made before this call.
    put_u32le(&b[25], 1);
    put_u16le(&b[29], 4);
    b.insert(b.begin() + 31, {2, 0, 0, 0});
}

TEST_F(EjCreate, UnsoundRequestsAreAnsweredWithAnErrorAndBuildNothing) {
    struct Case {
        const char* what;
        // Damages one sound request in place, using the offsets of filter_request. A consumer
        // count of 3, for example, is written at 25 while the byte length at 29 stays 0, so the
        // two no longer agree.
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"cut before the senders count", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }},
        {"a negative senders count", [](std::vector<uint8_t>& b) { put_u32le(&b[b.size() - 4], uint32_t(-1)); }},
        {"mode 9", [](std::vector<uint8_t>& b) {
             put_u32le(&b[21], 9);
             // The consumer is added so that the mode is the one thing wrong; without it the
             // request could be refused for its empty consumer list, as in the round robin case.
             with_consumer(b);
         }},
        {"round robin over no consumers", [](std::vector<uint8_t>& b) { put_u32le(&b[21], 5); }},
        {"mode 6 to node 0", [](std::vector<uint8_t>& b) { put_u16le(&b[0], 0); }},
        {"a character set that does not exist", [](std::vector<uint8_t>& b) { put_u16le(&b[19], 99); }},
        {"a consumer count without its bytes", [](std::vector<uint8_t>& b) { put_u32le(&b[25], 3); }},
        {"a key count past the message", [](std::vector<uint8_t>& b) { put_u32le(&b[31], 1000); }},
        {"an expression of no known kind", [](std::vector<uint8_t>& b) {
             put_u32le(&b[31], 1);
             // The key count was just set to 1, so a key expression is expected at offset 35. The
             // four bytes are put there, ahead of the target count.
             b.insert(b.begin() + 35, {0x77, 0x01, 0, 0});
         }},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        auto b = filter_request(q, 0);
        c.spoil(b);
        auto r = ask1(EJ_RFC_CRE_FILTER, b, 42);
        ASSERT_FALSE(r.empty()) << c.what;
        EXPECT_EQ(r[MSG_OFF_TYPE], 44) << c.what;
        EXPECT_EQ(err_number(r), ERR_RPC_PARAM_BAD) << c.what;
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what;
    }
    // and the sound request itself builds
    uint64_t q = ej_new_query_id();
    // The control: the same request without damage builds its ejector, so the refusals above come
    // from the damage and not from the base request.
    auto r = ask1(EJ_RFC_CRE_FILTER, filter_request(q, 0), 42);
    EXPECT_EQ(r.size(), size_t(MSG_HDR_SIZE));
    EXPECT_NE(take(q, STEP, 0), nullptr);
}

// A kind that fails while it reads its own fields for the ejector of unit 1, after taking
// memory in the ejector's new context.
struct FailingKind : EjCreKind {
    // The memory context that was current at each get_own call, in call order: entry 0 belongs to
    // unit 0, entry 1 to unit 1.
    std::vector<MemCtx*> mems;
    DataEj* build(const EjCreHead& h) override {
        return ej_new<FilterEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                h.pes, 0, h.key_num, h.keys, h.target_num, h.targets, h.filter, 0);
    }
    void get_own(MsgBuff*, RObjTab*) override {
        mems.push_back(curr_mem());
        mc_alloc(curr_mem(), 4000);
        // Stands for workspace the kind's own fields would need. It is added on the failing call
        // too, so the thread's counter is already changed when the error is raised and has to be
        // put back.
        _curr_thd->ws_len += 96;
        if (mems.size() == 2) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }
};

TEST_F(EjCreate, AHandlerFailingHalfWayReleasesWhatItBuiltAndPutsTheThreadBack) {
    BinMem* saved_task_mem = task_mem;
    // A task memory of the test's own, kept until the end, so that the block words of the
    // ejectors' contexts can still be read after the failed one has been freed.
    task_mem = create_bin_mem(g_mem, 1 << 16, true);
    uint64_t q = ej_new_query_id();
    FailingKind k;
    MemCtx* mem_before = nullptr;
    MemCtx* mem_after = nullptr;
    int64_t ws_before = 0, ws_after = 0;
    int err = on_thread([&] {
        Thd* t = _curr_thd;
        // A start value other than 0 tells restoring the counter apart from clearing it.
        t->ws_len = 12;
        mem_before = t->cur_mem;
        ws_before = t->ws_len;
        // The request starts at the aim, without the transaction header that opens a many-node
        // message on the wire, because ej_rmc_serve is called directly here. It has no senders
        // count at the end either: FailingKind reads nothing of its own.
        MsgBuff* req = alloc_udp_lbuff(0);
        MsgBuff* cur = req;
        msg_put_any(cur, std::vector<uint8_t>(4, 0).data(), 4);  // no single consumer
        msg_put_ui8(cur, q);
        msg_put_ui2(cur, STEP);
        msg_put_ui2(cur, AIM_STEP);
        msg_put_ui2(cur, AIM_PIPE);
        msg_put_i2(cur, 0);
        msg_put_i4(cur, 5);
        msg_put_i4(cur, 2);
        msg_put_ui2(cur, 8);
        // Two elements of 4 bytes, units 0 and 1 of node 1, which make up the 8 bytes announced
        // above. Both are on this node, so the handler goes on to a second ejector, the one that
        // fails.
        for (int u = 0; u < 2; u++) {
            msg_put_ui2(cur, 1);
            msg_put_ui1(cur, uint8_t(u));
            msg_put_ui1(cur, 0);
        }
        msg_put_i4(cur, 1);
        msg_put_eval(nullptr, cur, wire_test_col(1));
        msg_put_i4(cur, 0);
        msg_put_eval(nullptr, cur, nullptr);
        msg_close(cur);
        msg_set_src(req, 2);
        try {
            ej_rmc_serve(req, k);
        } catch (OMEx&) {
            // The thread's state is noted after the handler has unwound and before the thread
            // ends; the error is then thrown on to on_thread.
            mem_after = t->cur_mem;
            ws_after = t->ws_len;
            free_udp_buff(req);
            throw;
        }
    });
    EXPECT_EQ(err, ERR_RPC_PARAM_BAD);
    EXPECT_EQ(mem_after, mem_before) << "the thread's memory context is put back";
    EXPECT_EQ(ws_after, ws_before) << "and its workspace counter";
    ASSERT_EQ(k.mems.size(), 2u);
    EXPECT_NE(k.mems[0], k.mems[1]) << "each ejector reads into its own memory";
    // the first ejector stays (a cancel of the query removes it); the second is gone with
    // its memory, which went back to the task memory
    DataEj* first = take(q, STEP, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mem, k.mems[0]);
    // Exactly the 96 added by get_own, not 108: the 12 the thread had before the request is not
    // charged to the ejector.
    EXPECT_EQ(first->work_len, 96);
    EXPECT_EQ(get_data_ej(q, STEP, 1), nullptr);
    constexpr uint32_t IN_USE = 4;  // the block word's in-use bit
    EXPECT_EQ(test_mc_block_word(k.mems[1]) & IN_USE, 0u) << "the failed ejector's memory is freed";
    // The surviving ejector's context still has the bit set, which shows that the clear bit of the
    // other one comes from its release.
    EXPECT_NE(test_mc_block_word(k.mems[0]) & IN_USE, 0u);
    // The ejector that stayed lives in memory taken from the test's task memory, so it is
    // unregistered and destroyed before that memory goes. Clearing the list leaves no pointer to
    // it behind.
    for (DataEj* e : made) {
        unreg_ejector(e);
        ej_destroy(e);
    }
    made.clear();
    destroy_mem_ctx(task_mem);
    task_mem = saved_task_mem;
}

}  // namespace
