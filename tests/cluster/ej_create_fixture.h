// ej_create_fixture.h: the fixture of the ejector-creation call tests: node 1 real and
// node 2 scripted on loopback (node 3 dead), the ejector system and the creation calls
// installed, the ejectors a test takes destroyed at its end, and readers of a request's
// common block and expressions.
#pragma once
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "cluster/ej_create.h"
#include "cluster/ej_msgs.h"
#include "cluster/eval_wire_pipe.h"
#include "core/memctx_test_hooks.h"
#include "core/task_pool.h"
#include "exec/dist_calls.h"
#include "exec/exec_init.h"
#include "exec/filter_ej.h"
#include "many_node_fixture.h"
#include "cluster/rrow_frame.h"
#include "txn/trans_fixture.h"
#include "txn/trans_hdr.h"
#include "txn/trans_int.h"
#include "txn/trans_proxy.h"

// expression builders of test_eval_wire_msg.cpp
Eval* wire_test_col(int col_no);
Eval* wire_test_const(const char* text);
// ej_create_exprs.cpp
int ej_test_col_of(const Eval* e);

constexpr uint16_t STEP = 31, AIM_STEP = 33, AIM_PIPE = 2;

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
