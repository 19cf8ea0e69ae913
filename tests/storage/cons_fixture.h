// cons_fixture.h: ConsTest: tables with keys, foreign keys and checks made through the
// table catalog's rows (SYS_TABLES, SYS_COLUMNS, SYS_INDEXES, SYS_CONSTRAINTS), opened
// into the cache with the real constraint makers; conditions made with the expression
// makers and handed to the loader through a fake check compiler.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/table_fixture.h"
#include "catalog/tables/table_open.h"
#include "raise_util.h"
#include "exec/expr/make_eval.h"
#include "storage/btree/btidx.h"
#include "storage/table/table_cons.h"
#include "storage/table/table_row.h"
#include "types/registry.h"

namespace {

// Condition makers by their text, run when the table loads; an unknown text does not
// compile.
std::map<std::string, std::function<Eval*(Table*)>> g_conds;
Eval* fake_parse_check(MemCtx*, Table* t, const char* text) {
    auto it = g_conds.find(text);
    if (it == g_conds.end()) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return it->second(t);
}
ConsTextOps g_fake_text;

struct ConsTest : TableLoadTest {
    int saved_uk_mode = 2;
    bool saved_delay = false;

    void start() override {
        TableLoadTest::start();
        g_fake_ops.make_check_val = make_check_val;
        g_fake_ops.make_constraint = make_table_constraint;
        g_conds.clear();
        g_fake_text = cons_text_ops_default;
        g_fake_text.parse_check_val = fake_parse_check;
        cons_text_ops = &g_fake_text;
        cons_ops = &cons_ops_catalog;
        saved_uk_mode = g_chk_uk_mode;
        saved_delay = g_delay_chk_uk;
    }
    void TearDown() override {
        g_chk_uk_mode = saved_uk_mode;
        g_delay_chk_uk = saved_delay;
        cons_text_ops = &cons_text_ops_default;
        cons_ops = &cons_ops_default;
        TableLoadTest::TearDown();
    }

    struct Col {
        const char* name;
        const char* type;
    };
    // A table's catalog rows: columns, an index per key text (the first one primary, the
    // others unique; "~" before a key text makes a plain index), and the 'P' row of the
    // first.
    static void make_table(int id, const char* name, const std::vector<Col>& cols,
                           const std::vector<std::string>& keys) {
        add_obj(DB, id, name);
        add_table(id, name, int(cols.size()), {{"GSTO_NO", int(index_store(id))}});
        for (size_t i = 0; i < cols.size(); i++) add_col(id, {int(i), cols[i].name, cols[i].type});
        for (size_t i = 0; i < keys.size(); i++) {
            bool plain = keys[i][0] == '~';
            std::string k = plain ? keys[i].substr(1) : keys[i];
            std::string iname = std::string(name) + "_I" + std::to_string(i);
            add_index(id, id * 10 + int(i), iname.c_str(), k.c_str(), i == 0 && !plain, index_store(id), 0, false,
                      !plain);
            if (i == 0 && !plain) add_cons(id, (std::string(name) + "_PK").c_str(), 'P', k.c_str());
        }
    }
    static void add_cons(int table_id, const char* name, char type, const char* define, int ref = 0,
                         char match = 'U', char upd = 'n', char del = 'n', bool deferred = false) {
        Table* t = tab(SYSTAB_CONSTRAINTS);
        Record* r = new_sys_record(t);
        char ty[2] = {type, 0}, m[2] = {match, 0}, u[2] = {upd, 0}, d[2] = {del, 0};
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "TABLE_ID", table_id);
        set_field_str(r, t, "CONS_NAME", name);
        set_field_str(r, t, "CONS_TYPE", ty);
        set_field_str(r, t, "DEFINE", define);
        set_field_i4(r, t, "REF_TABLE_ID", ref);
        set_field_str(r, t, "MATCH_TYPE", m);
        set_field_str(r, t, "UPDATE_ACTION", u);
        set_field_str(r, t, "DELETE_ACTION", d);
        set_field_bool(r, t, "DEFERRABLE", deferred);
        set_field_bool(r, t, "INITDEFERRED", deferred);
        set_field_bool(r, t, "ENABLE", true);
        set_field_bool(r, t, "VALID", true);
        insert_table_row(t, r, 0);
    }
    static Table* open(int id) {
        Table* t = open_table(DB, id, LOCK_NONE);
        EXPECT_NE(t, nullptr);
        return t;
    }
    // A record of the table: INTEGER cells, INT_MIN for NULL.
    static constexpr int NUL = INT32_MIN;
    static Record* row(Table* t, const std::vector<int>& vals) {
        Record* r = make_record(t->field_num, false);
        for (size_t i = 0; i < vals.size(); i++) set_int(t, r, int(i), vals[i]);
        return r;
    }
    static void set_int(Table* t, Record* r, int col, int v) {
        OMVar* c = &r->cols[col];
        var_clear(c);
        if (v == NUL) return;
        if (t->fields[col].type->type_id == TYPE_I8) {
            var_set_i8(c, v);
        } else {
            var_set_fixed(c, 4);
            c->val.i8 = 0;
            c->val.i4 = v;
        }
    }
    // An update's new record: the old row's values, the given cells assigned (marked).
    static Record* assign(Table* t, const std::vector<int>& old, const std::vector<std::pair<int, int>>& cells) {
        Record* r = row(t, old);
        for (auto [c, v] : cells) {
            set_int(t, r, c, v);
            r->cols[c].buf_word |= VAR_COL_CHANGED;
        }
        return r;
    }
    template <class T>
    static T* cons_of(Table* t, int kind, int nth = 0) {
        foreach (cell, t->constraints) {
            auto* c = static_cast<Constraint*>(lfirst(cell));
            if (c->kind == kind && nth-- == 0) return static_cast<T*>(c);
        }
        ADD_FAILURE() << "no constraint of kind " << kind;
        return nullptr;
    }
    // The integer column values of every row the current transaction sees, by row.
    static std::vector<std::vector<int>> rows_of(Table* t) {
        std::vector<std::vector<int>> out;
        Store* s = heap_major_store(t->gsto_no);
        int blk = 0, slot = -1;
        OMVar img{};
        while (next_visible_heap_row(s, blk, slot, &img)) {
            auto* row = reinterpret_cast<SRow*>(static_cast<uint8_t*>(var_data_w(&img)) + HEAP_ROW_HEAD);
            int len = int(var_len(&img)) - HEAP_ROW_HEAD;
            std::vector<int> vals;
            for (int c = 0; c < t->field_num; c++) {
                const uint8_t* d;
                int l;
                int32_t v = NUL;
                if (srow_get_col(row, len, c, &d, &l) == 1) memcpy(&v, d, 4);
                vals.push_back(v);
            }
            out.push_back(vals);
        }
        var_clear(&img);
        std::sort(out.begin(), out.end());
        return out;
    }
    // "col OP constant" over an INTEGER column.
    static Eval* cmp_const(Table* t, int col, const char* op, int value) {
        TType* i4 = get_sys_type(TYPE_I4);
        OMVar v{};
        var_set_fixed(&v, 4);
        v.val.i4 = value;
        Operator* o = get_operator(op, i4, i4);
        EXPECT_NE(o, nullptr);
        return make_oper_node(g_mem, o, make_field_val(g_mem, t, col, 0, 0), make_const_node(g_mem, &v, TYPE_I4));
    }
};

}  // namespace
