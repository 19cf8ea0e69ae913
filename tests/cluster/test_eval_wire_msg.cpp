// test_eval_wire_msg.cpp: the message form of the expression wire format through real
// call messages: expressions spread over chained fragments and read back from the
// joined message; the kinds only this form carries (ROWNUM, sub-link columns, object
// references resolved when the object is entered); refusals before sending and on
// reading. Also the expression builders of the heap rebuild test.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "types/registry.h"
#include "types/registry_setup.h"

template <typename T>
static T* wire_node(int tag, TypeID type) {
    T* n = static_cast<T*>(mc_alloc0(curr_mem(), sizeof(T)));
    n->tag = tag;
    n->type = type;
    return n;
}

Eval* wire_test_col(int col_no) {
    auto* c = wire_node<EvalFieldVal>(EVAL_FIELD_VAL, TYPE_CHAR);
    c->col_no = col_no;
    c->precision = -1;
    return c;
}

Eval* wire_test_const(const char* text) {
    auto* k = wire_node<EvalConst>(EVAL_CONST, TYPE_CHAR);
    var_set_bytes(&k->value, text, uint32_t(strlen(text)));
    return k;
}

Eval* wire_test_unnumbered_oper(Eval* operand) {
    auto* o = wire_node<EvalOper>(EVAL_OPER, operand->type);
    o->first = o->second = operand;
    return o;
}

// "col N" for a column reference, "'text'" for a constant, else the node's tag.
std::string wire_test_describe(const Eval* e) {
    if (!e) return "null";
    if (e->tag == EVAL_FIELD_VAL) return "col " + std::to_string(static_cast<const EvalFieldVal*>(e)->col_no);
    if (e->tag == EVAL_CONST) {
        const OMVar* v = &static_cast<const EvalConst*>(e)->value;
        return "'" + std::string(static_cast<const char*>(var_data(v)), var_len(v)) + "'";
    }
    return "tag " + std::to_string(e->tag);
}

namespace {

OMVar i4_cell(int32_t v) {
    OMVar c{};
    var_set_fixed(&c, 4);
    c.val.i4 = v;
    return c;
}

Eval* k_i4(int32_t v) {
    auto* k = wire_node<EvalConst>(EVAL_CONST, TYPE_I4);
    k->value = i4_cell(v);
    return k;
}

struct EvalWireMsg : ::testing::Test {
    void SetUp() override {
        ensure_type_registry();
        init_msg_pools();
    }
    static MsgBuff* call_msg() {
        MsgBuff* b = alloc_udp_lbuff(0);
        msg_set_type(b, 42);
        return b;
    }
    // Writes with w into a fresh message, then joins it for reading.
    template <class W>
    static MsgBuff* written(W w, int* frags = nullptr) {
        MsgBuff* head = call_msg();
        MsgBuff* cur = head;
        w(cur);
        msg_close(cur);
        if (frags) {
            *frags = 0;
            for (MsgBuff* b = head; b; b = b->next_frag) (*frags)++;
        }
        MsgBuff* m = merge_udp_buffs(head);
        free_udp_buff(head);
        return m;
    }
    template <class F>
    static int raised(F f) {
        try {
            f();
            return 0;
        } catch (OMEx&) {
            int n = _curr_thd->err_no;
            clear_error_slot();
            return n;
        }
    }
    static std::string show(Eval* e) {
        OMVar r{};
        compute_expr(e, &r, nullptr);
        if (var_is_null(&r)) return "NULL";
        return std::string(static_cast<const char*>(var_data(&r)), var_len(&r));
    }
};

TEST_F(EvalWireMsg, ExpressionsCrossChainedFragmentsAndReadBackInOrder) {
    // an IN list long enough to fill several fragments, between two other expressions
    auto* in = wire_node<EvalIn>(EVAL_IN, TYPE_BOOL);
    const uint32_t k = 3000;
    in->tested = k_i4(2999 * 7);
    in->tested_type = TYPE_I4;
    in->cmp = get_sys_type(TYPE_I4)->cmp;
    in->bucket_count = k;
    in->buckets = static_cast<List**>(mc_alloc0(curr_mem(), sizeof(List*) * k));
    for (uint32_t i = 0; i < k; i++) {
        auto* c = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar)));
        *c = i4_cell(int32_t(i * 7));
        uint32_t b = eval_in_bucket(c, k);
        in->buckets[b] = lcons(c, in->buckets[b]);
    }
    Eval* text = wire_test_const("a constant of more than eight bytes");
    int frags = 0;
    MsgBuff* m = written(
        [&](MsgBuff*& cur) {
            msg_put_eval(nullptr, cur, text);
            msg_put_eval(nullptr, cur, in);
            msg_put_eval(nullptr, cur, nullptr);
            msg_put_eval(nullptr, cur, k_i4(5));
        },
        &frags);
    EXPECT_GT(frags, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(show(msg_get_eval(m)), "a constant of more than eight bytes");
    auto* back = static_cast<EvalIn*>(msg_get_eval(m));
    ASSERT_EQ(back->tag, EVAL_IN);
    EXPECT_EQ(back->bucket_count, k);
    OMVar r{};
    compute_expr(back, &r, nullptr);
    EXPECT_EQ(int8_t(r.val.b[0]), 1);  // the last candidate is found
    EXPECT_EQ(msg_get_eval(m), nullptr);
    Eval* five = msg_get_eval(m);
    ASSERT_EQ(five->tag, EVAL_CONST);
    EXPECT_EQ(static_cast<EvalConst*>(five)->value.val.i4, 5);
    // and nothing more: the reader refuses to run past the message
    EXPECT_EQ(raised([&] { msg_get_eval(m); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
}

TEST_F(EvalWireMsg, ReferencesResolveThroughTheObjectTableEvenBeforeTheObjectIsRead) {
    // 897 naming object 3, read before object 3 is entered
    MsgBuff* m = written([&](MsgBuff*& cur) {
        msg_put_i2(cur, int16_t(EVAL_SCAN_DATA));
        msg_put_i2(cur, TYPE_I4);
        msg_put_i2(cur, 3);
        msg_put_i2(cur, 1);
    });
    RObjTab tab;
    auto* e = static_cast<EvalScanData*>(msg_get_eval(m, &tab));
    ASSERT_EQ(e->tag, EVAL_SCAN_DATA);
    EXPECT_EQ(e->col_no, 1);
    EXPECT_EQ(e->scan, nullptr);
    int obj = 0;
    tab.set(3, &obj);
    EXPECT_EQ(static_cast<void*>(e->scan), static_cast<void*>(&obj));
    free_udp_buff(m);
    // without a table, or beyond it: refused
    m = written([&](MsgBuff*& cur) {
        msg_put_i2(cur, int16_t(EVAL_SCAN_DATA));
        msg_put_i2(cur, TYPE_I4);
        msg_put_i2(cur, 500);
        msg_put_i2(cur, 1);
    });
    EXPECT_EQ(raised([&] { msg_get_eval(m, &tab); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
}

TEST_F(EvalWireMsg, KindsOfTheMessageFormAndItsRefusals) {
    // ROWNUM becomes the ejector's row count, tied to the ejector later
    MsgBuff* m = written([&](MsgBuff*& cur) { msg_put_eval(nullptr, cur, wire_node<EvalRownum>(EVAL_ROWNUM, TYPE_I4)); });
    Eval* e = msg_get_eval(m);
    EXPECT_EQ(e->tag, EVAL_ROWNUM_EJ);
    EXPECT_EQ(static_cast<EvalRownumEj*>(e)->ejector, nullptr);
    free_udp_buff(m);
    // a sub-link column outside the message is written as -1 and refused on reading
    auto* ref = wire_node<EvalSubLkRef>(EVAL_SUBLK_REF, TYPE_I4);
    m = written([&](MsgBuff*& cur) { msg_put_eval(nullptr, cur, ref); });
    RObjTab tab;
    EXPECT_EQ(raised([&] { msg_get_eval(m, &tab); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
    // a cast carries the date-time format as a counted block; longer than 31 bytes is refused
    auto* cast = wire_node<EvalCast>(EVAL_CAST, TYPE_CHAR);
    cast->operand = k_i4(12);
    cast->from = TYPE_I4;
    cast->to = TYPE_CHAR;
    m = written([&](MsgBuff*& cur) { msg_put_eval(nullptr, cur, cast); });
    EXPECT_EQ(show(msg_get_eval(m)), "12");
    free_udp_buff(m);
    m = written([&](MsgBuff*& cur) {
        msg_put_i2(cur, int16_t(EVAL_CAST));
        msg_put_i2(cur, TYPE_CHAR);
        msg_put_eval(nullptr, cur, k_i4(1));
        msg_put_i4(cur, TYPE_I4);
        msg_put_i4(cur, TYPE_CHAR);
        msg_put_i4(cur, 0);
        std::string fmt(40, 'Y');
        msg_put_data(cur, fmt.data(), int(fmt.size()));
    });
    EXPECT_EQ(raised([&] { msg_get_eval(m); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(m);
    // an operator with no built-in number stops the writing
    MsgBuff* head = call_msg();
    MsgBuff* cur = head;
    EXPECT_EQ(raised([&] { msg_put_eval(nullptr, cur, wire_test_unnumbered_oper(k_i4(1))); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(head);
}

}  // namespace
