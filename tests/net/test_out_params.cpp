// test_out_params.cpp: the OUT-parameter reply written onto a session whose sends are
// captured: each value in its binary form whatever RESULT says, REF CURSOR parameters
// named (RETURN_CURSOR_ID) or sent as whole result sets after the other 'P' messages, the
// cancel every 200 rows, and the cursor's context and close on every path. Cursors are
// fakes behind the statement layer's out_cursor_ops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "fake_out_cursor.h"
#include "harness/wire_bytes.h"
#include "net/params.h"
#include "net/wire_format.h"
#include "stmt/cursor/out_cursor.h"
#include "types/registry.h"

namespace {

// A session that captures what is sent and serves `input` to read and test_in.
struct OutSession {
    DBC dbc{};
    std::string sent;
    std::string input;
    size_t in_pos = 0;
    int flushes = 0;
    OutSession() {
        dbc.ops = &ops;
        dbc.alive = 1;
    }
    static OutSession* of(DBC* d) { return reinterpret_cast<OutSession*>(d); }
    static int read(DBC* d, void* buf, int n) {
        OutSession* s = of(d);
        if (n < 0 || s->in_pos + size_t(n) > s->input.size()) return -1;
        memcpy(buf, s->input.data() + s->in_pos, size_t(n));
        s->in_pos += size_t(n);
        return n;
    }
    static int send(DBC* d, const void* p, int n) {
        of(d)->sent.append(static_cast<const char*>(p), size_t(n));
        return n;
    }
    static void set_state(DBC*, int) {}
    static int test_in(DBC* d) { return int(of(d)->input.size() - of(d)->in_pos); }
    static int flush(DBC* d) {
        of(d)->flushes++;
        return 0;
    }
    static void close(DBC*) {}
    static constexpr DBCOps ops = {read, send, set_state, test_in, flush, close};
};

struct OutParams : ::testing::Test {
    OutSession s;
    MemCtx* cursor_mem = nullptr;
    void SetUp() override {
        if (!SysTypeChar) init_dtype_tab();
        out_cursor_ops = &fake_cursors;
        cursor_mem = create_bin_mem(g_mem, 4096, false);
    }
    void TearDown() override {
        out_cursor_ops = &out_cursor_ops_default;
        destroy_mem_ctx(cursor_mem);
    }
    static OMParam param(int type, int flags = PARAM_FLAG_OUT) {
        OMParam p{};
        p.type = TypeID(type);
        p.flags = flags;
        return p;
    }
    // The messages of the captured bytes, decoded as the client does; "" on a bad byte.
    std::string codes() const {
        std::string out;
        size_t off = 0, ncols = 0;
        while (off < s.sent.size()) {
            WireMsg m;
            size_t used = 0;
            if (wire_decode_msg(reinterpret_cast<const uint8_t*>(s.sent.data()) + off, s.sent.size() - off, ncols, &m,
                                &used) != WireStatus::Ok)
                return "";
            if (m.code == 'A') ncols = m.columns.size();
            out += m.code;
            off += used;
        }
        return out;
    }
};

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += char(uint8_t(x));
    return s;
}

TEST_F(OutParams, ValuesGoInTheirBinaryFormWhateverResultSays) {
    struct Case {
        const char* what;
        int type;
        void (*fill)(OMVar*);
        std::string value;  // the value part of the 'P' message
    } cases[] = {
        {"NULL", TYPE_I4, [](OMVar* v) { var_set_null(v); }, wire_u32(0)},
        {"BOOLEAN true", TYPE_BOOL, [](OMVar* v) { var_set_bool(v, 1); }, wire_u32(1) + "T"},
        {"BOOLEAN false", TYPE_BOOL, [](OMVar* v) { var_set_bool(v, 0); }, wire_u32(1) + "F"},
        {"BOOLEAN unknown", TYPE_BOOL,
         [](OMVar* v) {
             var_set_fixed(v, 1);
             v->val.b[0] = 0x80;
         },
         wire_u32(1) + "F"},
        {"SMALLINT", TYPE_I2,
         [](OMVar* v) {
             var_set_fixed(v, 2);
             v->val.i2 = -2;
         },
         wire_u32(2) + bytes({0xff, 0xfe})},
        {"INTEGER", TYPE_I4,
         [](OMVar* v) {
             var_set_fixed(v, 4);
             v->val.i4 = 42;
         },
         wire_u32(4) + wire_u32(42)},
        {"FLOAT", TYPE_R4,
         [](OMVar* v) {
             var_set_fixed(v, 4);
             v->val.r4 = 1.5f;
         },
         wire_u32(4) + bytes({0x3f, 0xc0, 0, 0})},
        {"DATETIME stored, not divided", TYPE_DT, [](OMVar* v) { var_set_i8(v, 1234567891); },
         wire_u32(8) + wire_u32(0) + wire_u32(1234567891)},
        {"INTERVAL DAY TO SECOND", TYPE_D2S, [](OMVar* v) { var_set_i8(v, -1); }, wire_u32(8) + std::string(8, '\xff')},
        {"TIME WITH TIME ZONE", TYPE_TIMEZ,
         [](OMVar* v) {
             uint8_t host[6];
             int32_t t = 3600000;
             int16_t z = -480;
             memcpy(host, &t, 4);
             memcpy(host + 4, &z, 2);
             var_set_bytes(v, host, 6);
         },
         wire_u32(6) + wire_u32(3600000) + bytes({0xfe, 0x20})},
        {"CHAR", TYPE_CHAR, [](OMVar* v) { var_set_bytes(v, "abc", 3); }, wire_u32(3) + "abc"},
        {"empty CHAR", TYPE_CHAR, [](OMVar* v) { var_set_bytes(v, "", 0); }, wire_u32(1) + std::string(1, '\0')},
    };
    for (uint8_t as_char : {0, 1}) {
        for (const Case& c : cases) {
            s.sent.clear();
            s.dbc.result_as_char = as_char;
            OMParam p[2] = {param(TYPE_I4, 1), param(c.type)};  // an IN parameter, then the OUT one
            var_set_fixed(&p[0].value, 4);
            c.fill(&p[1].value);
            send_qry_out_params(&s.dbc, p, 2);
            EXPECT_EQ(s.sent, "P" + wire_u32(1) + wire_u32(uint32_t(c.type)) + c.value)
                << c.what << " " << int(as_char);
        }
    }
}

// RETURN_CURSOR_ID off: the cursors are not named; after the other 'P' messages each comes
// as a whole result set, in parameter order, and is closed in its own context. A cell
// whose cursor was closed since sends nothing.
TEST_F(OutParams, CursorsFollowTheOtherOutParametersAsResultSets) {
    FakeCursor c1{"C1", 3}, c2{"C2", 2};
    c1.mem = cursor_mem;
    c1.ctx_params = 7;
    c2.ctx_params = 9;
    OMParam p[6] = {param(TYPE_I4),       out_cursor_param(&c1), param(TYPE_CHAR, 1),
                    stale_cursor_param(), out_cursor_param(&c2), out_cursor_param(nullptr)};
    var_set_fixed(&p[0].value, 4);
    p[0].value.val.i4 = 5;
    Thd* thd = _curr_thd;
    void* saved_params = thd->params;
    MemCtx* saved_mem = thd->cur_mem;
    s.dbc.return_cursor_id = 0;
    send_qry_out_params(&s.dbc, p, 6);
    EXPECT_EQ(codes(), "PARRRARR");
    EXPECT_EQ(c1.sent, 3);
    EXPECT_EQ(c2.sent, 2);
    EXPECT_EQ(c1.closes, 1);
    EXPECT_EQ(c2.closes, 1);
    EXPECT_TRUE(c1.params_seen);
    EXPECT_TRUE(c2.params_seen);
    EXPECT_EQ(c1.mem_seen, cursor_mem);
    EXPECT_EQ(c2.mem_seen, saved_mem);  // no context of its own: the thread's stays
    EXPECT_EQ(thd->params, saved_params);
    EXPECT_EQ(thd->cur_mem, saved_mem);
    // The first result set is C1's.
    EXPECT_NE(s.sent.find("A" + wire_u32(1) + wire_text("C1")), std::string::npos);
    EXPECT_LT(s.sent.find(wire_text("C1")), s.sent.find(wire_text("C2")));
}

// RETURN_CURSOR_ID on: each cursor is named in its 'P' message (u32 0 when NULL) and
// nothing of it is sent.
TEST_F(OutParams, ReturnCursorIdNamesTheCursors) {
    FakeCursor c1{"CUR_ONE", 3};
    OMParam p[4] = {out_cursor_param(&c1), out_cursor_param(nullptr), param(TYPE_REFCUR, 1), stale_cursor_param()};
    s.dbc.return_cursor_id = 1;
    send_qry_out_params(&s.dbc, p, 4);
    // a closed cursor's cell is sent as NULL
    EXPECT_EQ(s.sent, "P" + wire_u32(0) + wire_u32(1008) + wire_u32(8) + std::string("CUR_ONE\0", 8) + "P" +
                          wire_u32(1) + wire_u32(1008) + wire_u32(0) + "P" + wire_u32(3) + wire_u32(1008) +
                          wire_u32(0));
    EXPECT_EQ(c1.sent, 0);
    EXPECT_EQ(c1.closes, 0);
}

// Every 200 rows the answer is flushed; a '.' from the client stops that cursor only.
TEST_F(OutParams, ADotAfter200RowsStopsThatCursorOnly) {
    struct Case {
        std::string input;
        int first_sent;
    } cases[] = {{".", 200}, {"x", 450}, {"", 450}};
    for (const Case& k : cases) {
        s.sent.clear();
        s.in_pos = 0;
        s.flushes = 0;
        s.input = k.input;
        FakeCursor c1{"C1", 450}, c2{"C2", 250};
        OMParam p[2] = {out_cursor_param(&c1), out_cursor_param(&c2)};
        send_qry_out_params(&s.dbc, p, 2);
        EXPECT_EQ(c1.sent, k.first_sent) << k.input;
        EXPECT_EQ(c2.sent, 250) << k.input;
        EXPECT_EQ(c1.closes + c2.closes, 2) << k.input;
        EXPECT_EQ(s.in_pos, k.input.size()) << k.input;
        EXPECT_GE(s.flushes, 2) << k.input;
    }
}

// A failure while a cursor is sent closes it and restores the thread's context.
TEST_F(OutParams, AFailingCursorIsClosedAndTheContextRestored) {
    FakeCursor c1{"C1", 5};
    c1.fail_at = 2;
    c1.mem = cursor_mem;
    OMParam p[1] = {out_cursor_param(&c1)};
    Thd* thd = _curr_thd;
    void* saved_params = thd->params;
    MemCtx* saved_mem = thd->cur_mem;
    int number = 0;
    try {
        send_qry_out_params(&s.dbc, p, 1);
    } catch (const OMEx& e) {
        number = e.number;
        clear_error_slot();
    }
    EXPECT_EQ(number, ERR_NO_SUPPORT);
    EXPECT_EQ(c1.closes, 1);
    EXPECT_EQ(thd->params, saved_params);
    EXPECT_EQ(thd->cur_mem, saved_mem);
}

}  // namespace
