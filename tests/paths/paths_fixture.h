// paths_fixture.h: PathTest: a statement memory context per test, the type registry, and
// makers of the records the planner reads: tables with statistics set by the test (row
// count, per-column MIN_VAL, MAX_VAL, REPET_RATE, DISPERSION, HISTOGRAM), indexes,
// FROM relations, columns, constants and conditions, and queries over them.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/paths/path.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/registry_setup.h"

namespace {

// Builds planner input by hand, so that a test can run path code without parsing or analysing SQL.
// A test usually makes a table, sets statistics on its fields, attaches indexes, wraps the table
// in a relation, and then builds a query whose conditions refer to that relation's columns. SetUp
// makes a fresh memory context the session's current one, and TearDown destroys it, so the records
// made from it must not outlive the test. Relations get their mask bits from a separate numbering
// call, which has to come before any scan path that copies the mask.
struct PathTest : ::testing::Test {
    BinMem* mem = nullptr;
    MemCtx* saved = nullptr;
    int next_table_id = 1000;

    void SetUp() override {
        ensure_type_registry();
        mem = create_bin_mem(g_mem, 16384, false);
        // Saved before the switch, because TearDown needs it to put the session back.
        saved = _curr_thd->cur_mem;
        _curr_thd->cur_mem = mem;
        _curr_thd->sel_col_no = 0;
        _curr_thd->kill_flag = 0;
    }
    void TearDown() override {
        // The session leaves the context before it is destroyed; otherwise cur_mem would point at
        // freed memory for the next test.
        _curr_thd->cur_mem = saved;
        destroy_mem_ctx(mem);
    }

    // The memory is zeroed but no constructor runs, so this suits plain records for which all-zero
    // is a valid start.
    template <typename T>
    T* zalloc() {
        return static_cast<T*>(mc_alloc0(mem, sizeof(T)));
    }

    struct Col {
        const char* name;
        TypeID type;
    };
    // A heap table of the given columns and row count, without statistics.
    Table* table(const char* name, std::initializer_list<Col> cols, int64_t rows) {
        auto* t = zalloc<Table>();
        t->hdr.name = mc_strdup(mem, name);
        // Incremented before use, so the first table of a test gets 1001 and two tables never
        // share an id.
        t->hdr.obj_id = ++next_table_id;
        t->hdr.db_id = 1;
        t->kind = TAB_HEAP;
        t->field_num = int(cols.size());
        t->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * cols.size()));
        int i = 0;
        for (const Col& c : cols) {
            t->fields[i].name = mc_strdup(mem, c.name);
            t->fields[i].type = get_sys_type(c.type);
            i++;
        }
        t->record_num = rows;
        // The one partition's count is the table's own record_num, so a test that changes
        // record_num later changes both together.
        t->parti_rec_nums = &t->record_num;
        t->parti_num = 1;
        return t;
    }
    static void set_int(OMVar* v, int32_t x) {
        var_set_fixed(v, 4);
        v->val.i4 = x;
    }
    // MIN_VAL and MAX_VAL of an INTEGER column.
    static void min_max(Table* t, int f, int32_t lo, int32_t hi) {
        set_int(&t->fields[f].min_val, lo);
        set_int(&t->fields[f].max_val, hi);
    }
    Histo* histogram(std::initializer_list<double> v) {
        // The values follow the record in the same allocation: three values add 24 bytes to
        // sizeof(Histo).
        auto* h = static_cast<Histo*>(mc_alloc0(mem, sizeof(Histo) + sizeof(double) * v.size()));
        h->count = int(v.size());
        int i = 0;
        for (double d : v) h->values[i++] = d;
        return h;
    }
    // An index over the given field numbers, appended to the table's index list.
    Index* index(Table* t, const char* name, std::initializer_list<int> fields, bool unique = false, int kind = 0) {
        auto* i = zalloc<Index>();
        i->table = t;
        i->kind = kind;
        i->valid = 1;
        i->IS_UNIQUE = unique;
        i->name = mc_strdup(mem, name);
        i->key_num = int(fields.size());
        i->cols = static_cast<IdxCol*>(mc_alloc0(mem, sizeof(IdxCol) * fields.size()));
        i->key_types = static_cast<uint8_t*>(mc_alloc0(mem, fields.size()));
        int k = 0;
        for (int f : fields) {
            // Key order is the order of the list, not of the table: {3, 0} makes field 3 the
            // leading key column. Each number must be a valid position in t->fields, as nothing
            // checks it.
            i->cols[k].field_no = f;
            i->cols[k].type_id = t->fields[f].type->type_id;
            i->key_types[k] = uint8_t(t->fields[f].type->type_id);
            k++;
        }
        // The result is stored back because appending to an empty list creates it.
        t->indexes = lappend(t->indexes, i);
        return i;
    }
    RTable* rel(Table* t, const char* alias = nullptr) {
        auto* r = makeNode(RTable, T_RTable);
        r->table = t;
        r->name = t->hdr.name;
        r->alias = alias ? mc_strdup(mem, alias) : nullptr;
        r->obj_id = t->hdr.obj_id;
        return r;
    }
    Query* query(std::initializer_list<Relation*> from) {
        Query* q = makeNode(Query, T_Query);
        q->kind = 1;
        q->scope = q;
        q->limit = -1;
        for (Relation* r : from) q->from_list = lappend(q->from_list, r);
        return q;
    }
    ExprAttr* col(Query* q, RTable* r, int f) {
        auto* a = makeNode(ExprAttr, T_ExprColumn);
        a->home = q;
        a->rel = r;
        a->field_no = f;
        // A negative field number stands for ROWID, which has no entry in the table's fields, so
        // its type and name are supplied here.
        a->type = f >= 0 ? r->table->fields[f].type : get_sys_type(TYPE_ROWID);
        a->name = f >= 0 ? r->table->fields[f].name : const_cast<char*>("ROWID");
        return a;
    }
    ExprConst* ival(int32_t x) {
        auto* c = makeNode(ExprConst, T_ExprConst);
        c->type = get_sys_type(TYPE_I4);
        set_int(&c->value, x);
        return c;
    }
    ExprConst* sval(const char* s) {
        auto* c = makeNode(ExprConst, T_ExprConst);
        c->type = get_sys_type(TYPE_CHAR);
        SetStr(&c->value, s, uint32_t(strlen(s)));
        return c;
    }
    ExprParam* param() {
        auto* p = makeNode(ExprParam, T_ExprParam);
        p->type = get_sys_type(TYPE_I4);
        return p;
    }
    Expr* op(const char* o, Expr* l, Expr* r) {
        auto* e = makeNode(ExprOp, T_ExprOp);
        // The type is BOOL whatever the operator, so this serves comparisons and not arithmetic.
        e->type = get_sys_type(TYPE_BOOL);
        e->op = mc_strdup(mem, o);
        e->left = l;
        e->right = r;
        return e;
    }
    Expr* eq(Expr* l, Expr* r) { return op("=", l, r); }
    Expr* AND(Expr* l, Expr* r) { return make_and_expr(l, r); }
    Expr* OR(Expr* l, Expr* r) {
        auto* e = makeNode(ExprBool, T_ExprOr);
        e->type = get_sys_type(TYPE_BOOL);
        e->op = mc_strdup(mem, "OR");
        e->left = l;
        e->right = r;
        return e;
    }
    Expr* between(Expr* v, Expr* lo, Expr* hi) {
        // The range stays a single node here, while analysed statements carry BETWEEN as two
        // separate range conditions.
        auto* e = makeNode(ExprBetween, T_ExprBetween);
        e->type = get_sys_type(TYPE_BOOL);
        e->arg_count = 3;
        e->value = v;
        e->low = lo;
        e->high = hi;
        return e;
    }
    Expr* in(Expr* tested, std::initializer_list<Expr*> values) {
        auto* e = makeNode(ExprIn, T_ExprIn);
        e->type = get_sys_type(TYPE_BOOL);
        e->tested = tested;
        for (Expr* v : values) e->values = lappend(e->values, v);
        return e;
    }
    // A hint as the grammar makes it (kind, first names, second names).
    Node* hint(int kind, std::initializer_list<const char*> tables, std::initializer_list<const char*> indexes = {}) {
        // The tag differs from the struct's name, so the size and tag are passed separately.
        auto* h = reinterpret_cast<HintStmt*>(newNode(int(sizeof(HintStmt)), T_AssistantStmt));
        h->hint = kind;
        for (const char* s : tables) h->tables = lappend(h->tables, mc_strdup(mem, s));
        for (const char* s : indexes) h->indexes = lappend(h->indexes, mc_strdup(mem, s));
        return reinterpret_cast<Node*>(h);
    }
    // A table-scan path of the given costs and rows over rel (for join and probe tests).
    PathTabScan* scan(RTable* r, double startup, double run, double rows) {
        auto* p = reinterpret_cast<PathTabScan*>(newNode(int(sizeof(PathTabScan)), T_PathTabScan));
        p->rel = r;
        // The mask is copied now, so numbering the relation afterwards does not reach this path.
        p->rels = r->rel_mask;
        p->startup_cost = startup;
        p->run_cost = run;
        p->rows = rows;
        return p;
    }
    static void number(std::initializer_list<Relation*> rels) {
        int n = 0;
        for (Relation* r : rels) {
            // Cleared first, so a relation numbered again holds just its new bit: {a, b} gives a
            // bit 0 and b bit 1, and a later {b, a} swaps them.
            r->rel_mask = BitMask{};
            r->rel_mask.set_bit(n++);
        }
    }
};

}  // namespace
