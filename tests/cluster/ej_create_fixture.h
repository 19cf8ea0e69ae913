// ej_create_fixture.h: the fixture of the ejector-creation tests: node 1 real and node 2
// scripted on loopback (node 3 dead), with the ejector system and the creation calls
// installed, the ejectors a test took destroyed at its end, and readers of the common
// block of a request.
#pragma once
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "cluster/ejectors/ej_create.h"
#include "cluster/ejectors/ej_msgs.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "core/base/memctx_test_hooks.h"
#include "core/threads/task_pool.h"
#include "exec/ejector/dist_calls.h"
#include "exec/init/exec_init.h"
#include "exec/ejector/filter_ej.h"
#include "many_node_fixture.h"
#include "cluster/rows/rrow_frame.h"
#include "txn/trans_fixture.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy.h"

// expression builders of test_eval_wire_msg.cpp
Eval* wire_test_col(int col_no);
Eval* wire_test_const(const char* text);
// ej_create_exprs.cpp
int ej_test_col_of(const Eval* e);

inline constexpr uint16_t STEP = 31, AIM_STEP = 33, AIM_PIPE = 2;

inline std::vector<uint16_t> participants(TransCtl* c) {
    std::vector<uint16_t> v;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
        v.push_back(reinterpret_cast<ModiStub*>(l)->node);
    return v;
}

// A request's payload as a readable message (current memory context's thread).
inline MsgBuff* readable(const std::vector<uint8_t>& q) {
    MsgBuff* b = alloc_udp_lbuff(0);
    memcpy(msg_bytes(b), q.data(), q.size());
    msg_set_len(b, uint32_t(q.size()));
    msg_set_cursor(b, 0);
    return b;
}

struct EjCreate : PeerCalls<TransTest> {
    std::vector<DataEj*> made;  // registered here by a test; destroyed at its end
    void SetUp() override {
        PeerCalls<TransTest>::SetUp();
        add_node3(NODE_STATE_DEAD);
        eje_wind_num = 8;
        init_exec_seams();
        init_eject_system();
        install_ej_msgs();
        install_ej_create();
    }
    void TearDown() override {
        for (DataEj* e : made) {
            unreg_ejector(e);
            ej_destroy(e);
        }
        ej_msg_ops = &ej_msg_ops_default;
        dist_calls = &dist_calls_default;
        for (int t = 48; t <= 56; t++) msg_set_handler(t, nullptr);
        PeerCalls<TransTest>::TearDown();
    }
    // The ejector registered under the key, kept for the clean-up.
    DataEj* take(uint64_t q, uint16_t step, uint8_t lpu) {
        DataEj* e = get_data_ej(q, step, lpu);
        if (e && std::find(made.begin(), made.end(), e) == made.end()) made.push_back(e);
        return e;
    }
    // call (given a fresh query id) must raise ERR_NODE_FAILED on a server thread with nothing sent
    // to node 2 and nothing built here.
    void expect_refused_unsent(const std::function<void(uint64_t)>& call, const char* what) {
        inbox2().clear();
        uint64_t q = ej_new_query_id();
        EXPECT_EQ(on_thread([&] { call(q); }), ERR_NODE_FAILED) << what;
        EXPECT_TRUE(inbox2().next(-1, 200).empty()) << what << ": nothing sent";
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << what;
    }
    // Node 2 sends a one-node request of code for unit 0 whose payload is b with a fresh
    // query id; spoil damages it first. The answer must be error number, nothing built.
    void expect_error_answer(int code, std::vector<uint8_t> b, const std::function<void(std::vector<uint8_t>&)>& spoil,
                             int number, const char* what) {
        uint64_t q = ej_new_query_id();
        put_u64le(&b[4], q);
        spoil(b);
        auto r = ask1(code, b, 42);
        ASSERT_FALSE(r.empty()) << what;
        EXPECT_EQ(r[MSG_OFF_TYPE], 44) << what;
        EXPECT_EQ(err_number(r), number) << what;
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << what;
    }
    // Reads the common block's fixed fields and checks them against what was sent.
    static void expect_fixed(MsgBuff* m, bool one_node, uint64_t q, uint8_t lpu, int mode, PE aim,
                             const std::vector<int16_t>& pes, const char* what) {
        EXPECT_EQ(msg_get_ui2(m), uint16_t(aim.node)) << what;
        EXPECT_EQ(msg_get_ui1(m), uint8_t(aim.unit)) << what;
        EXPECT_EQ(msg_get_ui1(m), 0) << what;
        EXPECT_EQ(msg_get_ui8(m), q) << what;
        EXPECT_EQ(msg_get_ui2(m), STEP) << what;
        EXPECT_EQ(msg_get_ui2(m), AIM_STEP) << what;
        if (one_node) {
            EXPECT_EQ(msg_get_ui1(m), lpu) << what;
        }
        EXPECT_EQ(msg_get_ui2(m), AIM_PIPE) << what;
        EXPECT_EQ(msg_get_i2(m), 0) << what << ": a thread without a character set";
        EXPECT_EQ(msg_get_i4(m), mode) << what;
        int n = int(pes.size() / 2);
        EXPECT_EQ(msg_get_i4(m), n) << what;
        EXPECT_EQ(msg_get_ui2(m), 4 * n) << what;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(msg_get_ui2(m), uint16_t(pes[size_t(2 * i)])) << what;
            EXPECT_EQ(msg_get_ui1(m), uint8_t(pes[size_t(2 * i + 1)])) << what;
            EXPECT_EQ(msg_get_ui1(m), 0) << what;
        }
    }
};

// The expressions of a request as the test sends them.
struct Exprs {
    std::vector<Eval*> keys, targets;
    Eval* filter = nullptr;
};

// Reads k expressions after their count; column numbers for columns, -1 for constants,
// 0 for empty ones.
inline std::vector<int> read_exprs(MsgBuff* m) {
    std::vector<int> v;
    int n = msg_get_i4(m);
    for (int i = 0; i < n; i++) {
        Eval* e = msg_get_eval(m);
        v.push_back(ej_test_col_of(e));
    }
    return v;
}
