// test_cursor_exec.cpp: cursors made for procedural code (closed once whatever closes
// them first, generated names unique across threads, the one row of a cursor without
// FROM) and EXECUTE of routines installed through the catalog and procedural seams: the
// 'P' and 'O' answers, argument binding errors, returned cursors streamed or handed out
// by name, and the '.' cancel while their rows stream.
#include <string.h>

#include <functional>
#include <set>
#include <thread>

#include "catalog/seams/schema_objs.h"
#include "catalog/security/security.h"
#include "dml_fixture.h"
#include "exec/expr/cursor_read.h"
#include "exec/expr/proc_call.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/analyze.h"
#include "sql/parser/parse_request.h"
#include "stmt/cursor/cursor.h"
#include "stmt/cursor/exec_routine.h"
#include "stmt/stmt_init.h"
#include "types/param.h"

using namespace exectest;

namespace {

std::vector<TRow> numbered(int n) {
    std::vector<TRow> rows;
    for (int i = 1; i <= n; i++) rows.push_back({I(i)});
    return rows;
}

struct CursorTest : DmlTest {
    void SetUp() override {
        DmlTest::SetUp();
        s.dbc.quota[DBC_QUOTA_CURSOR] = -1;
    }
    void TearDown() override {
        close_all_cursor(&s.dbc);
        DmlTest::TearDown();
    }
    // A planned SELECT over rows 1..n (no FROM when n < 0), use count 1 for its cursor.
    SelectNode* node_over(int n) {
        PlanBuild pb;
        Scan* root = nullptr;
        Eval* e;
        if (n >= 0) {
            auto* src = own(new MemSource(1, numbered(n)));
            root = src;
            e = col(src, 0);
        } else {
            e = exprtest::k(numtest::cell_i8(42), TYPE_I8);
        }
        SelectNode* p = select(root, {target("C", e, TYPE_I8)}, pb.done());
        p->ref_count = 1;
        return p;
    }
    std::vector<std::string> row_texts() {
        std::vector<std::string> out;
        for (const WireMsg& m : messages())
            if (m.code == 'R') out.push_back(wire_value_text(TYPE_I8, m.values[0]));
        return out;
    }
    // What a routine's OPEN makes: a registered, open procedure cursor over rows 1..n.
    Cursor* open_proc_cursor(int n) {
        Cursor* c = create_cursor(nullptr, node_over(n));
        reg_proc_cursor(&s.dbc, c);
        open_cursor(c);
        return c;
    }
};

int g_cleanups = 0;

TEST_F(CursorTest, AProcedureCursorClosedByNameIsClosedOnce) {
    Cursor* c = create_cursor("PC1", node_over(3));
    reg_proc_cursor(&s.dbc, c);
    EXPECT_EQ(open_cursor(c), 1);
    // a clean-up record of the cursor runs exactly once, whoever closes it
    static ThdRes rec;
    rec.cleanup = [](ThdRes*) { g_cleanups++; };
    rec.prev = c->cleanups.prev;
    rec.next = &c->cleanups;
    c->cleanups.prev->next = &rec;
    c->cleanups.prev = &rec;
    g_cleanups = 0;
    EXPECT_EQ(s.dbc.quota[DBC_QUOTA_CURSOR + DBC_QUOTA_USED], 1);
    close_cursor(&s.dbc, "pc1");
    EXPECT_EQ(g_cleanups, 1);
    EXPECT_EQ(s.dbc.proc_cursors, nullptr);
    EXPECT_EQ(s.dbc.cursors, nullptr);
    EXPECT_EQ(s.dbc.quota[DBC_QUOTA_CURSOR + DBC_QUOTA_USED], 0);
    close_proc_cursors(&s.dbc);  // the end of the request finds nothing left to close
    EXPECT_EQ(g_cleanups, 1);
}

TEST_F(CursorTest, ProcedureCursorsCloseAtTheEndOfTheRequest) {
    Cursor* kept = create_cursor("KEPT", node_over(2));
    reg_proc_cursor(&s.dbc, kept);
    s.dbc.proc_cursors = lremove(kept, s.dbc.proc_cursors);  // handed to the client
    for (int i = 0; i < 3; i++) reg_proc_cursor(&s.dbc, create_cursor(nullptr, node_over(1)));
    EXPECT_EQ(s.dbc.quota[DBC_QUOTA_CURSOR + DBC_QUOTA_USED], 4);
    close_proc_cursors(&s.dbc);
    EXPECT_EQ(s.dbc.quota[DBC_QUOTA_CURSOR + DBC_QUOTA_USED], 1);
    EXPECT_EQ(find_cursor(&s.dbc, "KEPT"), kept);
    EXPECT_EQ(length(s.dbc.cursors), 1);
}

// A procedural cursor's value (its generation) reads the columns of the row its last
// FETCH delivered: none before the first fetch, past the end, once closed, or for a column
// the cursor does not have.
TEST_F(CursorTest, ACursorValueReadsTheRowItsLastFetchDelivered) {
    const CursorReadOps* saved = cursor_read_ops;
    init_stmt_seams();
    Cursor* c = open_proc_cursor(2);
    OMVar v{};
    var_set_fixed(&v, 8);
    v.val.i8 = int64_t(c->gen);
    EXPECT_EQ(cursor_target(&v, 0), nullptr);
    for (int64_t want : {1, 2}) {
        ASSERT_TRUE(cursor_next(c, false));
        const OMVar* col = cursor_target(&v, 0);
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(exprtest::int_of(*col), want);
        EXPECT_EQ(cursor_target(&v, 1), nullptr);
        EXPECT_EQ(cursor_target(&v, -1), nullptr);
    }
    EXPECT_FALSE(cursor_next(c, false));
    EXPECT_EQ(cursor_target(&v, 0), nullptr);
    // another generation names no cursor
    OMVar other = v;
    other.val.i8 = int64_t(next_cursor_gen());
    EXPECT_EQ(cursor_target(&other, 0), nullptr);
    Cursor* d = open_proc_cursor(1);
    v.val.i8 = int64_t(d->gen);
    ASSERT_TRUE(cursor_next(d, false));
    ASSERT_NE(cursor_target(&v, 0), nullptr);
    close_cursor(&s.dbc, d);
    EXPECT_EQ(cursor_target(&v, 0), nullptr);
    cursor_read_ops = saved;
}

TEST_F(CursorTest, ProceduralFetchesSetFoundAndStopAtTheEnd) {
    struct Case {
        int rows;  // -1: no FROM
        int limit;
        int want;
    } cases[] = {{-1, -1, 1}, {3, -1, 3}, {5, 2, 2}, {0, -1, 0}, {-1, 0, 0}};
    for (const Case& k : cases) {
        SelectNode* n = node_over(k.rows);
        n->limit = k.limit;
        Cursor* c = create_cursor("F", n);
        open_cursor(c);
        EXPECT_EQ(c->cur_row, 255);
        int got = 0;
        while (cursor_next(c, true)) {
            got++;
            EXPECT_EQ(s.dbc.found, 1);
            EXPECT_EQ(s.dbc.row_count, uint32_t(got));
            ASSERT_LT(got, 10);
        }
        EXPECT_EQ(got, k.want) << k.rows << " " << k.limit;
        EXPECT_EQ(s.dbc.found, 0);
        EXPECT_EQ(c->cur_row, 0);
        EXPECT_FALSE(cursor_next(c, true));  // stays at the end
        close_cursor(&s.dbc, c);
    }
}

// Rows come only from an open cursor (I4), and a cursor's plan starts only inside its run
// bracket (I1): a fetch before the open, or a start with another memory current, ends the
// process rather than reading a plan state nobody made.
TEST_F(CursorTest, FetchBeforeOpenOrStartOutsideTheRunEndsTheProcess) {
    Cursor* c = create_cursor("EARLY", node_over(2));
    EXPECT_DEATH(cursor_next(c, true), "assertion failed: c->is_open");
    EXPECT_DEATH(cursor_start(c, true), "assertion failed: _curr_thd->cur_mem == c->mem");
    open_cursor(c);
    EXPECT_TRUE(cursor_next(c, true));
    close_cursor(&s.dbc, c);
}

TEST_F(CursorTest, GeneratedNamesDifferAcrossThreads) {
    SelectNode* node = node_over(-1);
    node->ref_count = 1 << 20;  // every cursor below holds one use
    std::vector<std::vector<std::string>> names(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            Thd* thd = thd_create(1, 65536, false);
            DBC dbc{};
            thd->session = &dbc;
            for (int i = 0; i < 1250; i++) {
                Cursor* c = create_cursor(nullptr, node);
                names[size_t(t)].push_back(c->name);
                close_cursor(&dbc, c);
            }
            thd_destroy(thd);
        });
    }
    for (std::thread& th : threads) th.join();
    std::set<std::string> all;
    for (auto& v : names) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 10000u);
    EXPECT_EQ(all.begin()->rfind("CurN", 0), 0u);
}

// ---------------------------------------------------------------- EXECUTE

// The routine the tests call, its run, and the catalog and machine that serve it.
struct Routine {
    Procedure proc{};
    std::function<void(OMVar* args, OMVar* result)> body;
};
Routine* g_routine = nullptr;
int g_calls = 0;

Procedure* find_proc(int, int, const char* name, int) {
    return g_routine && strcasecmp(name, g_routine->proc.name) == 0 ? &g_routine->proc : nullptr;
}
PLPackage* no_package(int, int, const char*, int) { return nullptr; }
void run_routine(Procedure* p, OMVar* result, int) {
    g_calls++;
    Thd* thd = _curr_thd;
    OMVar* args = static_cast<OMVar*>(thd->value_stack) + thd->value_top - length(p->params);
    g_routine->body(args, result);
}
void no_proc_cursors(DBC*) {}

// The REF CURSOR type of a function's result (no built-in type record carries it).
TType* refcur_type() {
    static TType t{};
    t.type_id = TYPE_REFCUR;
    return &t;
}

// Writes through an OUT argument: the reference cell's target, or the cell itself.
OMVar* out_cell(OMVar* arg) { return (arg->len_word & VAR_RESERVED30) ? static_cast<OMVar*>(arg->val.ptr) : arg; }
void set_out_i4(OMVar* arg, int32_t x) {
    OMVar* v = out_cell(arg);
    v->val.i8 = 0;
    v->val.i4 = x;
    v->len_word = VAR_NOTNULL | 4;
}

struct ExecTest : CursorTest {
    Routine r;
    SchemaObjOps objs{};
    ProcCallOps calls{};
    const SchemaObjOps* saved_objs = nullptr;
    const ProcCallOps* saved_calls = nullptr;
    std::vector<OMVar> stack = std::vector<OMVar>(g_func_stack_size + 42);
    std::vector<OMParam> params;
    int saved_user = 0;

    void SetUp() override {
        CursorTest::SetUp();
        saved_objs = schema_obj_ops;
        saved_calls = proc_call_ops;
        objs = *schema_obj_ops;
        objs.open_procedure = find_proc;
        objs.open_package = no_package;
        schema_obj_ops = &objs;
        calls.call_user_func = run_routine;
        calls.close_proc_cursors = no_proc_cursors;
        proc_call_ops = &calls;
        thd->value_stack = stack.data();
        thd->value_top = 0;
        thd->nest_level = 0;
        saved_user = thd->user_id;
        thd->user_id = SYS_USER_SYSDBA;
        r.proc.name = const_cast<char*>("P");
        r.proc.valid = 1;
        r.proc.obj_id = 7001;
        g_routine = &r;
        g_calls = 0;
        s.dbc.return_cursor_id = 0;
    }
    void TearDown() override {
        schema_obj_ops = saved_objs;
        proc_call_ops = saved_calls;
        thd->value_stack = nullptr;
        thd->params = nullptr;
        thd->n_params = 0;
        thd->n_param_rows = 0;
        thd->user_id = saved_user;
        g_routine = nullptr;
        CursorTest::TearDown();
    }
    // A declared parameter: mode 1 IN, 2 OUT, 3 IN OUT.
    void param(const char* name, TypeID type, int mode, Node* def = nullptr) {
        auto* f = static_cast<FormalParam*>(mc_alloc0(curr_mem(), sizeof(FormalParam)));
        f->name = const_cast<char*>(name);
        f->type = get_sys_type(type);
        f->precision = -1;
        f->mode = mode;
        f->default_value = def;
        r.proc.params = lappend(r.proc.params, f);
    }
    // Request parameters: n unnamed OUT markers of type t.
    void request_params(int n, TypeID t) {
        params.assign(size_t(n), OMParam{});
        for (OMParam& p : params) {
            p.type = t;
            p.flags = PARAM_FLAG_OUT;
        }
        thd->params = params.data();
        thd->n_params = n;
        thd->n_param_rows = 1;
    }
    // Runs one EXECUTE text; the error number raised, 0 when none.
    int execute(const char* sql) {
        s.sent.clear();
        List* stmts = parse_str(sql, false, int(strlen(sql)));
        EXPECT_NE(stmts, nullptr) << sql;
        try {
            dml_execute(static_cast<ExecuteStmt*>(lfirst(stmts)));
        } catch (const OMEx&) {
            return thd->err_no;
        }
        return 0;
    }
    std::string error_text() const { return thd->err_text; }
    // The raw bytes sent after the first 'P' (its index, type and value).
    std::string p_bytes() const {
        size_t at = s.sent.find('P');
        return at == std::string::npos ? "" : s.sent.substr(at + 1);
    }
    static std::string be32(uint32_t v) {
        char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return std::string(b, 4);
    }
};

TEST_F(ExecTest, OutIntegerAnswersP) {
    param("X", TYPE_I4, 2);
    r.body = [](OMVar* args, OMVar*) {
        set_out_i4(&args[0], 7);
    };
    request_params(1, TYPE_I4);
    ASSERT_EQ(execute("execute p(?)"), 0) << error_text();
    EXPECT_EQ(p_bytes(), be32(0) + be32(5) + be32(4) + std::string("\0\0\0\7", 4));
    EXPECT_EQ(g_calls, 1);
}

TEST_F(ExecTest, OutVarcharForms) {
    param("S", TYPE_CHAR, 2);
    struct Case {
        const char* value;  // null: NULL
        std::string want;
    } cases[] = {
        {"abc", be32(3) + "abc"},
        {nullptr, be32(0)},
        {"", be32(1) + std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        r.body = [&](OMVar* args, OMVar*) {
            OMVar* v = out_cell(&args[0]);
            if (c.value) SetStr(v, c.value, uint32_t(strlen(c.value)));
            else var_set_null(v);
        };
        request_params(1, TYPE_CHAR);
        ASSERT_EQ(execute("execute p(?)"), 0) << error_text();
        EXPECT_EQ(p_bytes(), be32(0) + be32(TYPE_CHAR) + c.want) << (c.value ? c.value : "NULL");
    }
}

TEST_F(ExecTest, UnlistedTypeGoesThroughItsWireWriter) {
    param("G", TYPE_GUID, 2);
    r.body = [](OMVar* args, OMVar*) {
        uint8_t g[16];
        for (int i = 0; i < 16; i++) g[i] = uint8_t(i + 1);
        var_set_bytes(out_cell(&args[0]), g, 16);
    };
    request_params(1, TYPE_GUID);
    ASSERT_EQ(execute("execute p(?)"), 0) << error_text();
    OMVar v{};
    uint8_t g[16];
    for (int i = 0; i < 16; i++) g[i] = uint8_t(i + 1);
    var_set_bytes(&v, g, 16);
    std::string want = be32(0) + be32(TYPE_GUID);
    DmlSession scratch;
    get_sys_type(TYPE_GUID)->output(&v, &scratch.dbc);
    EXPECT_EQ(p_bytes(), want + scratch.sent);
    EXPECT_GT(scratch.sent.size(), 4u);  // a value, never a bare header
    var_clear(&v);
}

TEST_F(ExecTest, BindingErrors) {
    param("X", TYPE_I4, 1);
    param("Y", TYPE_I4, 1);
    r.body = [](OMVar*, OMVar*) {};
    EXPECT_EQ(execute("execute p(x => 1)"), ERR_CALL_PARAM_NO_VALUE);
    EXPECT_NE(error_text().find("P"), std::string::npos);
    EXPECT_NE(error_text().find("Y"), std::string::npos) << error_text();
    EXPECT_EQ(execute("execute p(1, 2, 3)"), ERR_FUNC_ARG_COUNT);
    EXPECT_EQ(execute("execute q(1)"), ERR_PROC_NO_EXIST);
    r.proc.valid = 0;
    EXPECT_EQ(execute("execute p(1, 2)"), ERR_PROC_UNUSABLE);
    EXPECT_EQ(g_calls, 0);  // nothing ran and nothing was sent
    EXPECT_TRUE(s.sent.empty());
}

TEST_F(ExecTest, OneParameterRoutineRefusesTwoArguments) {
    param("X", TYPE_I4, 1);
    r.body = [](OMVar*, OMVar*) {};
    EXPECT_EQ(execute("execute p(1, 2)"), ERR_FUNC_ARG_COUNT);
    int seen = -1;
    r.body = [&](OMVar* args, OMVar*) { seen = args[0].val.i4; };
    ASSERT_EQ(execute("execute p(x => 9)"), 0) << error_text();
    EXPECT_EQ(seen, 9);
}

TEST_F(ExecTest, RefCursorStreamedOrHandedOutByName) {
    r.proc.ret_type = refcur_type();
    r.body = [this](OMVar*, OMVar* result) {
        Cursor* c = open_proc_cursor(3);
        result->val.i8 = int64_t(c->gen);  // a REF CURSOR cell names its cursor by generation
        result->len_word = VAR_NOTNULL | 8;
    };
    ASSERT_EQ(execute("execute p"), 0) << error_text();
    EXPECT_EQ(row_texts(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(s.dbc.cursors, nullptr);  // nothing left behind

    s.dbc.return_cursor_id = 1;
    ASSERT_EQ(execute("execute p"), 0) << error_text();
    std::vector<WireMsg> m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].code, 'O');
    EXPECT_EQ(m[0].type_id, uint32_t(TYPE_REFCUR));
    Cursor* kept = find_cursor(&s.dbc, m[0].text.c_str());
    ASSERT_NE(kept, nullptr) << m[0].text;
    EXPECT_EQ(s.dbc.proc_cursors, nullptr);
    // a client FETCH reads it
    s.sent.clear();
    FetchStmt f{};
    f.count = 3;  // not past the end: exhaustion would end the command, which is not ours here
    f.name = const_cast<char*>(m[0].text.c_str());
    cursor_fetch(&f);
    EXPECT_EQ(row_texts(), (std::vector<std::string>{"1", "2", "3"}));
    close_cursor(&s.dbc, m[0].text.c_str());
    EXPECT_EQ(find_cursor(&s.dbc, m[0].text.c_str()), nullptr);
}

// A returned cell whose cursor was closed in the run names nothing, also when a later
// cursor took its memory: no rows, and by name a NULL cursor.
TEST_F(ExecTest, AReturnedCursorClosedSinceSendsNothing) {
    r.proc.ret_type = refcur_type();
    r.body = [this](OMVar*, OMVar* result) {
        Cursor* c = open_proc_cursor(3);
        uint64_t stale = c->gen;
        close_cursor(&s.dbc, c);
        open_proc_cursor(2);  // may take the closed cursor's memory
        result->val.i8 = int64_t(stale);
        result->len_word = VAR_NOTNULL | 8;
    };
    ASSERT_EQ(execute("execute p"), 0) << error_text();
    EXPECT_TRUE(row_texts().empty());
    EXPECT_EQ(s.dbc.cursors, nullptr);

    s.dbc.return_cursor_id = 1;
    ASSERT_EQ(execute("execute p"), 0) << error_text();
    std::vector<WireMsg> m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].code, 'O');
    EXPECT_EQ(m[0].text, "");
    EXPECT_EQ(s.dbc.cursors, nullptr);
}

TEST_F(ExecTest, CancelWhileCursorRowsStream) {
    r.proc.ret_type = refcur_type();
    param("N", TYPE_I4, 2);
    r.body = [this](OMVar* args, OMVar* result) {
        Cursor* c = open_proc_cursor(450);
        result->val.i8 = int64_t(c->gen);  // a REF CURSOR cell names its cursor by generation
        result->len_word = VAR_NOTNULL | 8;
        set_out_i4(&args[0], 3);
    };
    request_params(1, TYPE_I4);
    s.input = ".";
    s.ready_after = 2;  // the client's '.' is seen at the second check
    ASSERT_EQ(execute("execute p(?)"), 0) << error_text();
    std::vector<WireMsg> m = messages();
    int rows = 0;
    bool p_after = false;
    for (const WireMsg& x : m) {
        if (x.code == 'R') rows++;
        if (x.code == 'P') p_after = true;
    }
    EXPECT_EQ(rows, 400);
    EXPECT_TRUE(p_after);
    EXPECT_EQ(s.dbc.cursors, nullptr);
}

TEST_F(ExecTest, InsideAnOuterCallNothingIsAnswered) {
    param("X", TYPE_I4, 2);
    r.body = [](OMVar* args, OMVar*) {
        set_out_i4(&args[0], 1);
    };
    request_params(1, TYPE_I4);
    thd->nest_level = 1;
    ASSERT_EQ(execute("execute p(?)"), 0) << error_text();
    thd->nest_level = 0;
    EXPECT_TRUE(s.sent.empty());
    EXPECT_EQ(params[0].value.val.i4, 1);  // the routine wrote the request's parameter
}

}  // namespace
