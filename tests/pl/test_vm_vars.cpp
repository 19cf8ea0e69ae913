// test_vm_vars.cpp: variable address words: frame slots, enclosing sub-procedure frames,
// references, and package globals with their per-session state and "$INIT".
#include <vector>

#include <cstring>
#include <string>

#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/text_conv.h"
#include "pl/proc_env.h"
#include "types/composite/composite.h"
#include "types/param.h"
#include "types/scalar/decimal.h"
#include "vm_fixture.h"

using namespace vmtest;

namespace {

struct Opened {
    int db, id;
};
std::vector<Opened> opened;
PLPackage package{};

PLPackage* fake_open(int db, int id, int) {
    opened.push_back({db, id});
    return id == 12 ? &package : nullptr;
}
const PackageOps fake_package_ops = {fake_open};

struct VmVars : VmTest {
    const PackageOps* saved_ops = nullptr;
    FakeSession other;
    void SetUp() override {
        VmTest::SetUp();
        saved_ops = package_ops;
        package_ops = &fake_package_ops;
        opened.clear();
    }
    void TearDown() override {
        for (DBC* d : {&sess.dbc, &other.dbc})
            for (PackInst*& head : d->pack_insts)
                while (head) {
                    PackInst* e = head;
                    head = e->next;
                    for (int i = 0; i < e->n_vars; i++) var_clear(&e->vars[i]);
                    mc_free(e->vars);
                    mc_free(e);
                }
        package_ops = saved_ops;
        VmTest::TearDown();
    }
};

TEST_F(VmVars, PackageGlobalsAreMadePerSessionAndInitialisedOnce) {
    Thd* t = _curr_thd;
    Asm init;
    init.op(OP_ADJ_SP, 0, 0);
    init.sys(probe_fn, 0);
    init.op(OP_POP);
    init.op(OP_RET_NULL, 1);
    package = PLPackage{};
    package.n_vars = 3;
    package.init = init.done(40, 400);

    int32_t addr = (12 << 12) | 2;
    OMVar* a = pl_var_cell(t, addr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(var_is_null(a));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].user_id, 40);  // "$INIT" runs with the package owner's rights
    EXPECT_EQ(t->user_id, 5);
    EXPECT_EQ(pl_var_cell(t, addr, 0), a);
    EXPECT_EQ(probes.size(), 1u);  // once per session
    EXPECT_EQ(pl_var_cell(t, (12 << 12) | 3, 0), nullptr);  // past the package's count

    // another session has its own cells and its own initialisation
    t->session = &other.dbc;
    OMVar* b = pl_var_cell(t, addr, 0);
    EXPECT_NE(b, a);
    EXPECT_EQ(probes.size(), 2u);
    t->session = &sess.dbc;

    // a system package is looked up in database 1 by its number without the system bit
    t->db_id = 7;
    EXPECT_NE(pl_var_cell(t, ((12 | PL_PACK_SYSTEM_BIT) << 12) | 1, 0), nullptr);
    ASSERT_GE(opened.size(), 1u);
    EXPECT_EQ(opened.back().db, 1);
    EXPECT_EQ(opened.back().id, 12);

    // a package that cannot be opened
    try {
        pl_var_cell(t, (13 << 12) | 0, 0);
        ADD_FAILURE() << "no error";
    } catch (OMEx1& e) {
        EXPECT_EQ(e.number, ERR_PACKAGE_OPEN);
    }
}

TEST_F(VmVars, SlotsEnclosingFramesAndReferences) {
    Thd* t = _curr_thd;
    // run frames 1..3: the routine (base 0), sub-procedure 2 (base 4), a block of it
    frames[1] = RoutineFrame{};
    frames[1].kind = FRAME_ROUTINE;
    frames[2] = RoutineFrame{};
    frames[2].kind = 2;
    frames[2].base = 4;
    frames[3] = RoutineFrame{};
    frames[3].kind = 3;
    frames[3].base = 10;
    t->frame_idx = 3;
    t->frame_base = 10;
    EXPECT_EQ(pl_var_cell(t, 1, 0), &cells()[11]);
    int32_t enclosing = int32_t(0x80000000u | (2u << 12) | 1u);
    EXPECT_EQ(pl_var_cell(t, enclosing, 0), &cells()[5]);
    int32_t main_routine = int32_t(0x80000000u | 3u);
    EXPECT_EQ(pl_var_cell(t, main_routine, 0), &cells()[3]);
    EXPECT_EQ(pl_var_cell(t, int32_t(0x80000000u | (7u << 12)), 0), nullptr);  // no such frame
    EXPECT_EQ(pl_var_cell(t, enclosing, 1), &cells()[5]);
    EXPECT_EQ(pl_var_cell(t, enclosing, 2), nullptr);  // below this run's first frame

    // a reference cell answers the cell it refers to
    cells()[12].len_word = PL_REF_CELL;
    cells()[12].val.ptr = &cells()[20];
    EXPECT_EQ(pl_var_cell(t, 2, 0), &cells()[20]);
    cells()[12] = OMVar{};
}

}  // namespace

// -------------------------------------------------------------------- loads and stores

namespace {

std::string text_of(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }

// The words of a slot as a probe saw them, with its bytes (the frame is gone afterwards).
struct Peeked : OMVar {
    std::string bytes;
};
std::vector<Peeked> peeked;
// Records the running frame's slots 0 and 1.
void peek_fn(OMVar*, OMVar*) {
    Thd* t = _curr_thd;
    auto* stack = static_cast<OMVar*>(t->value_stack);
    for (int k = 0; k < 2; k++) {
        Peeked p;
        static_cast<OMVar&>(p) = stack[t->frame_base + k];
        if (!(p.len_word & VAR_OBJECT)) p.bytes = text_of(p);
        peeked.push_back(p);
    }
}

void record_fn(OMVar*, OMVar* r) { pls_cell_own(r, reinterpret_cast<PlsObj*>(make_record(2, false)), false); }

struct VmStores : VmVars {
    CharSet* saved_cs = nullptr;
    void SetUp() override {
        VmVars::SetUp();
        saved_cs = _curr_thd->db_charset;
        _curr_thd->db_charset = text_utf8_charset();
        peeked.clear();
    }
    void TearDown() override {
        _curr_thd->db_charset = saved_cs;
        VmVars::TearDown();
    }
};

TEST_F(VmStores, StoredTextIsACopyNotAView) {
    Asm a;
    a.op(OP_ADJ_SP, 2, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "the first long value", 20));
    a.op(OP_STO_STR, 0, 0);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_STO, 1);
    a.op(OP_CONST_STR, make_const_str(&a.c, "a changed value!", 16));
    a.op(OP_STO_STR, 0, 0);
    a.op(OP_LOAD_VAR, 0);  // x := x reuses its own buffer
    a.op(OP_STO_STR, 0, 0);
    a.sys(peek_fn, 0);
    a.op(OP_POP);
    a.op(OP_LOAD_VAR, 1);
    a.op(OP_RET, 1);
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r), 0);
    EXPECT_EQ(text_of(r), "the first long value");
    ASSERT_EQ(peeked.size(), 2u);
    EXPECT_EQ(peeked[0].bytes, "a changed value!");
    EXPECT_NE(peeked[0].val.ptr, peeked[1].val.ptr);
    var_clear(&r);
}

TEST_F(VmStores, StringStoresCutToTheDeclaredCharacters) {
    struct Case {
        const char* name;
        const char* text;
        int declared;
        bool warning_setting;
        const char* stored;
        int result;  // 0: the run went on after the store; 1: the error's handler ran
    } cases[] = {
        {"seven into five: warning, cut text kept", "abcdefg", 5, true, "abcde", 0},
        {"seven into five: error, cut text kept", "abcdefg", 5, false, "abcde", 1},
        {"five two-byte characters fit five", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, false,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 0},
        {"no declared length", "abcdefghijklmnop", 0, false, "abcdefghijklmnop", 0},
    };
    bool saved = g_str_trunc_warning;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_str_trunc_warning = c.warning_setting;
        Asm a;
        a.op(OP_ADJ_SP, 1, 0);
        a.op(OP_CONST_STR, make_const_str(&a.c, c.text, int(strlen(c.text))));
        a.op(OP_STO_STR, 0, c.declared);
        a.sys(peek_fn, 0);
        a.op(OP_POP);
        a.op(OP_CONST_I, 0);
        a.op(OP_RET, 1);
        int h = a.sys(peek_fn, 0);
        a.op(OP_POP);
        a.op(OP_CONST_I, 1);
        a.op(OP_RET, 1);
        // the error's handler; a warning is seen by the current frame's handlers only, so
        // the warning case has none and goes on
        if (!c.warning_setting) a.set_handlers(0, a.table({{17090, h}}));
        peeked.clear();
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_EQ(r.val.i4, c.result);
        // the warning was cleared; a handled error stays in the slot for the handler to read
        EXPECT_EQ(_curr_thd->err_level, c.result ? ERR_LVL_ERROR : 0);
        ASSERT_EQ(peeked.size(), 2u);
        EXPECT_EQ(peeked[0].bytes, c.stored);
    }
    g_str_trunc_warning = saved;

    // a NULL into a variable that held a long text: NULL, and the buffer stays for later
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "a text that needs a buffer", 26));
    a.op(OP_STO_STR, 0, 0);
    a.op(OP_CONST_NULL);
    a.op(OP_STO_STR, 0, 0);
    a.sys(peek_fn, 0);
    a.op(OP_POP);
    a.op(OP_RET_NULL, 1);
    peeked.clear();
    ASSERT_EQ(run(a.done()), 0);
    EXPECT_TRUE(var_is_null(&peeked[0]));
    EXPECT_NE(peeked[0].own_buf, nullptr);
}

TEST_F(VmStores, NumericStoresCheckPrecisionAndScale) {
    struct Case {
        const char* value;
        int32_t prec;
        const char* stored;  // null: ERR_DATA_LEN
        int len;             // stored length, 0 when not checked
    } cases[] = {
        {"123.456", 5 << 16 | 2, "123.45", 17},
        {"1234.5", 5 << 16 | 2, nullptr, 0},
        {"123.45", 5 << 16 | 2, "123.45", -1},  // same scale: stored with its own length
        {"12345.67", 5 << 16 | 2, nullptr, 0},
        {"98765.4321", PREC_NONE, "98765.4321", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Decimal d{};
        ASSERT_EQ(str2numeric(c.value, int(strlen(c.value)), &d, PREC_NONE), 0);
        Asm a;
        a.op(OP_ADJ_SP, 1, 0);
        int off = make_const_num(&a.c, &d, int(sizeof d));
        a.op(OP_CONST_N, off);
        a.op(OP_STO_N, 0, c.prec);
        a.op(OP_RET_SELF, 1);
        int h = a.op(OP_CONST_I, 73);
        a.op(OP_RET, 1);
        a.set_handlers(0, a.table({{17005, h}}));
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        if (!c.stored) {
            EXPECT_EQ(var_len(&r), 4u);
            EXPECT_EQ(r.val.i4, 73);
            continue;
        }
        char text[NUMERIC_STR_SIZE];
        numeric2str(static_cast<const Decimal*>(var_data(&r)), int(var_len(&r)), text);
        EXPECT_STREQ(text, c.stored);
        if (c.len > 0) {
            EXPECT_EQ(var_len(&r), uint32_t(c.len));
        }
        var_clear(&r);
    }
}

TEST_F(VmStores, ObjectsMoveFromResultsAndCloneFromVariables) {
    Asm a;
    a.op(OP_ADJ_SP, 2, 0);
    a.sys(record_fn, 0);
    a.op(OP_STO_OBJ, 0);
    a.sys(peek_fn, 0);
    a.op(OP_POP);
    a.op(OP_LOAD_OBJ, 0);
    a.op(OP_STO_OBJ, 1);
    a.sys(peek_fn, 0);
    a.op(OP_POP);
    a.op(OP_L_REF_OUT, 0);  // the object goes before the call
    a.op(OP_POP);
    a.sys(peek_fn, 0);
    a.op(OP_POP);
    a.op(OP_CONST_NULL);
    a.op(OP_STO_REC, 1);
    a.sys(peek_fn, 0);
    a.op(OP_POP);
    a.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(a.done()), 0);
    ASSERT_EQ(peeked.size(), 8u);
    void* moved = peeked[0].val.ptr;
    EXPECT_NE(moved, nullptr);
    EXPECT_TRUE(peeked[0].buf_word & VAR_OWNS_OBJ);
    EXPECT_EQ(peeked[2].val.ptr, moved);  // the variable kept the very object
    EXPECT_NE(peeked[3].val.ptr, moved);  // a clone of it
    EXPECT_TRUE(peeked[3].buf_word & VAR_OWNS_OBJ);
    EXPECT_TRUE(var_is_null(&peeked[4]));  // L_REF_OUT freed and cleared it
    EXPECT_EQ(peeked[4].val.ptr, nullptr);
    EXPECT_TRUE(var_is_null(&peeked[7]));  // a NULL record keeps the object bit
    EXPECT_TRUE(peeked[7].len_word & VAR_OBJECT);
}

TEST_F(VmStores, ReferencesReachBoundParametersAndMissingOnesAreRefused) {
    Thd* t = _curr_thd;
    OMParam params[2]{};
    params[0].type = TYPE_I4;
    params[1].type = TYPE_I4;
    void* saved_params = t->params;
    int saved_n = t->n_params;
    t->params = params;
    t->n_params = 2;
    // an OUT parameter: the callee stores through the reference into the bound parameter
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    a.op(OP_PARA_REF, 1);
    int call = a.op(OP_LCALL, 0, 1);
    a.op(OP_RET_NULL, 1);
    int sub = reserve_code(&a.c, 2);
    a.patch(call + 1, sub);
    a.op(OP_ADJ_SP, 0, 1);
    a.op(OP_CONST_I, 9);
    a.op(OP_STO, 0);
    a.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(a.done()), 0);
    EXPECT_EQ(var_len(&params[1].value), 4u);
    EXPECT_EQ(params[1].value.val.i4, 9);

    Asm b;
    b.op(OP_ADJ_SP, 0, 0);
    b.op(OP_PARA_REF, 3);
    b.op(OP_RET_NULL, 1);
    int h = b.op(OP_CONST_I, 1);
    b.op(OP_RET, 1);
    b.set_handlers(0, b.table({{-1, h}}));
    EXPECT_EQ(run(b.done(), nullptr, 2), ERR_PARAM_NUM_NOT_FOUND);
    EXPECT_NE(strstr(t->err_text, "4"), nullptr);
    t->params = saved_params;
    t->n_params = saved_n;
}

TEST_F(VmStores, ConversionOfNullStaysNull) {
    for (bool null_value : {true, false}) {
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        if (null_value) a.op(OP_CONST_NULL);
        else a.op(OP_CONST_I, 5);
        emit(&a.c, OP_TYPE_CONVERT, TYPE_I4, -1, TYPE_I8, -1);
        a.op(OP_RET, 1);
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        if (null_value) {
            EXPECT_TRUE(var_is_null(&r));
        } else {
            EXPECT_EQ(var_len(&r), 8u);
            EXPECT_EQ(r.val.i8, 5);
        }
    }
}

TEST_F(VmStores, PackageGlobalDataLivesInTheRunTimeMemory) {
    package = PLPackage{};
    package.n_vars = 2;
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "a local text of some length", 27));
    a.op(OP_STO_STR, 0, 0);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_STO, (12 << 12) | 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "another text of some length", 27));
    a.op(OP_STO_STR, (12 << 12) | 1, 0);
    a.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(a.done()), 0);
    OMVar* g0 = pl_var_cell(_curr_thd, (12 << 12) | 0, 0);
    OMVar* g1 = pl_var_cell(_curr_thd, (12 << 12) | 1, 0);
    EXPECT_EQ(text_of(*g0), "a local text of some length");
    EXPECT_EQ(text_of(*g1), "another text of some length");
    ASSERT_NE(g0->own_buf, nullptr);
    EXPECT_EQ(mc_owner(g0->own_buf), proc_gmem);
    EXPECT_EQ(mc_owner(g1->own_buf), proc_gmem);

    // passed by reference, a global still gets its data from proc_gmem when the callee
    // stores into the parameter
    OMVar* g2 = pl_var_cell(_curr_thd, (12 << 12) | 1, 0);
    var_clear(g2);
    Asm b;
    b.op(OP_ADJ_SP, 0, 0);
    b.op(OP_L_REF, (12 << 12) | 1);
    int call = b.op(OP_LCALL, 0, 1);
    b.op(OP_RET_NULL, 1);
    int sub = reserve_code(&b.c, 2);
    b.patch(call + 1, sub);
    b.op(OP_ADJ_SP, 0, 1);
    b.op(OP_CONST_STR, make_const_str(&b.c, "stored through the OUT parameter", 32));
    b.op(OP_STO_STR, 0, 0);
    b.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(b.done()), 0);
    EXPECT_EQ(text_of(*g2), "stored through the OUT parameter");
    ASSERT_NE(g2->own_buf, nullptr);
    EXPECT_EQ(mc_owner(g2->own_buf), proc_gmem);

    // the run time's own context, made once at start
    init_proc_env();
    MemCtx* made = proc_gmem;
    init_proc_env();
    EXPECT_EQ(proc_gmem, made);
    EXPECT_NE(made, static_cast<MemCtx*>(&g_mem_ctx));
}

}  // namespace

namespace {

TEST_F(VmStores, InArgumentSurvivesTheCalleeChangingItsSource) {
    // main: v := long text; call sub(v); sub rewrites main's v (a longer text, so its
    // buffer moves) and then returns its own IN parameter
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "the value passed in", 19));
    a.op(OP_STO_STR, 0, 0);
    a.op(OP_LOAD_VAR, 0);
    int call = a.op(OP_LCALL, 0, 1);
    a.op(OP_RET, 1);
    int sub = reserve_code(&a.c, 2);
    a.patch(call + 1, sub);
    a.op(OP_ADJ_SP, 0, 1);
    a.op(OP_CONST_STR, make_const_str(&a.c, "a much longer value that needs a bigger buffer", 46));
    a.op(OP_STO_STR, int32_t(0x80000000u | 0u), 0);  // slot 0 of the main routine (number 0)
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_RET, 1);
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r), 0);
    EXPECT_EQ(text_of(r), "the value passed in");
    var_clear(&r);
}

}  // namespace
