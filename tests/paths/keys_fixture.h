// keys_fixture.h: KeysTest: the rewrite fixture's analysed WHERE clauses over its tables,
// indexes attached to those tables, key records printed as text, and the session's
// character set set for one test.
#pragma once
#include <string.h>

#include <string>

#include "core/base/thd.h"
#include "rewrite/rewrite_fixture.h"
#include "sql/paths/path.h"
#include "sql/paths/path_keys.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/charset.h"
#include "types/registry.h"

namespace {

struct KeysTest : RewriteTest {
    // An index over the table's fields, in the current memory context.
    static Index* index(Table* t, std::initializer_list<int> fields, int kind = 0, const char* name = "I") {
        auto* i = static_cast<Index*>(mc_alloc0(curr_mem(), sizeof(Index)));
        i->table = t;
        i->db_id = t->hdr.db_id;
        i->table_id = t->hdr.obj_id;
        i->kind = kind;
        i->valid = 1;
        i->name = mc_strdup(curr_mem(), name);
        i->key_num = int(fields.size());
        i->cols = static_cast<IdxCol*>(mc_alloc0(curr_mem(), sizeof(IdxCol) * fields.size()));
        i->key_types = static_cast<uint8_t*>(mc_alloc0(curr_mem(), fields.size()));
        int k = 0;
        for (int f : fields) {
            i->cols[k].field_no = f;
            i->cols[k].type_id = t->fields[f].type->type_id;
            i->key_types[k] = uint8_t(i->cols[k].type_id);
            k++;
        }
        return i;
    }

    // A bound as text: the txt form, a bound maximum or minimum as MAX(..)/MIN(..), a
    // CHAR constant by its printable leading bytes followed by "~" when more follow.
    static std::string bound(Expr* e) {
        if (!e) return "-";
        if (e->tag == T_ExprMax || e->tag == T_ExprMin) {
            auto* m = static_cast<ExprMinMax*>(e);
            return std::string(e->tag == T_ExprMax ? "MAX(" : "MIN(") + bound(m->left) + ", " + bound(m->right) + ")";
        }
        if (e->tag == T_ExprConst && e->type && e->type->type_id == TYPE_CHAR) {
            const OMVar* v = &static_cast<ExprConst*>(e)->value;
            auto* p = static_cast<const unsigned char*>(var_data(v));
            uint32_t n = var_len(v), i = 0;
            std::string s;
            while (i < n && p[i] >= 0x20 && p[i] < 0x7f) s += char(p[i++]);
            return "'" + s + "'" + (i < n ? "~" : "");
        }
        return txt(e);
    }
    // A key: its key_count, then "lo..hi" per column.
    static std::string key(BKey* k) {
        std::string s = std::to_string(k->key_count) + ":";
        for (int i = 0; i < k->n_cols; i++) s += (i ? ", " : "") + bound(bkey_lo(k, i)) + ".." + bound(bkey_hi(k, i));
        return s;
    }
    static std::string keys(List* l) {
        if (!l) return "none";
        std::string s;
        foreach (c, l) s += (s.empty() ? "" : " | ") + key(static_cast<BKey*>(lfirst(c)));
        return s;
    }
    // A bitmap key tree.
    static std::string tree(Node* n) {
        if (!n) return "none";
        if (n->tag == T_BKey) {
            auto* k = reinterpret_cast<BKey*>(n);
            return std::string(k->index->name) + "[" + key(k) + "]";
        }
        auto* s = reinterpret_cast<BKeySet*>(n);
        if (s->kind == BKEYSET_LIST) {
            std::string r = "LIST(";
            foreach (c, s->keys) r += (r.size() > 5 ? ", " : "") + tree(static_cast<Node*>(lfirst(c)));
            return r + ")";
        }
        const char* k = s->kind == BKEYSET_AND ? " AND " : s->kind == BKEYSET_OR ? " OR " : " AND NOT ";
        return "(" + tree(s->left) + k + tree(s->right) + ")";
    }

    Query* q = nullptr;
    RTable* r = nullptr;
    CharSet* cs_saved = nullptr;
    bool cs_set = false;
    // The session's character set for this test (put back at the end).
    void session_cs(CharSet* cs) {
        if (!cs_set) cs_saved = _curr_thd->db_charset;
        cs_set = true;
        _curr_thd->db_charset = cs;
    }
    void TearDown() override {
        if (cs_set) _curr_thd->db_charset = cs_saved;
        RewriteTest::TearDown();
    }
    // The WHERE of a SELECT over T (or the table it names).
    Expr* where(const char* sql) {
        q = where_query(sql);
        r = static_cast<RTable*>(rel(q, 0));
        return q->where;
    }
    // A fixture table as the analysis opens it (the catalog cache loads it on first use).
    Table* open(const char* name) {
        std::string sql = std::string("SELECT * FROM ") + name;
        where(sql.c_str());
        return r->table;
    }
    // The WHERE "x AND y" of sql as "NOT (x) AND y" (the analysis would push the NOT in).
    Expr* not_left(const char* sql) {
        auto* b = static_cast<ExprBool*>(where(sql));
        auto* n = makeNode(ExprNot, T_ExprNot);
        n->type = get_sys_type(TYPE_BOOL);
        n->operand = b->left;
        b->left = n;
        return b;
    }
    std::string btree(const char* sql, Index* i) { return keys(get_btscan_ikeys(r ? r : nullptr, i, where(sql))); }
};

// T's fields: A 0 INTEGER, B 1 VARCHAR, C 2 BOOLEAN, D 3 BIGINT, ID 11 INTEGER.
constexpr int A = 0, B = 1, D = 3, ID = 11;

}  // namespace
