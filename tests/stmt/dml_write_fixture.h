// dml_write_fixture.h: DmlWriteTest: the catalog fixture with a keyed table of ID BIGINT
// and NAME VARCHAR, a session that records its answers, planned INSERT, UPDATE, DELETE
// and MERGE nodes built by hand, a row source over stored rows (ROWID, ID, NAME), and
// the table's rows read back from its store.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "catalog/table_fixture.h"
#include "catalog/tables/table_open.h"
#include "exec/exec_test_util.h"
#include "exec/expr/eval_read.h"
#include "harness/fake_session.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "storage/heap/heap.h"
#include "storage/table/table_row.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/stmt_init.h"
#include "stmt/dispatch/stmt_services.h"
#include "txn/trans.h"
#include "types/param.h"

namespace {

// Rows given as (ROWID, ID, NAME): column 0 the ROWID's 16 bytes, 1 the ID, 2 the NAME.
struct StoredRows : Scan {
    struct State {
        ScanState h;
        int64_t pos;
    };
    struct Row {
        ROWID id;
        int64_t key;
        std::string name;
    };
    std::vector<Row> rows;
    std::vector<int> matched;  // per row, when given
    bool one_per_pass = false;  // pass k yields row k alone (a bulk statement's runs)
    int passes = 0;
    int leave_error_at = -1;  // this row comes with an error left in the slot, not raised
    explicit StoredRows(std::vector<Row> r) : Scan(899, 3, sizeof(State)), rows(std::move(r)) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    int begin(char* ws) override {
        st(ws)->pos = one_per_pass ? passes : 0;
        passes++;
        return !rows.empty();
    }
    int next(char* ws) override {
        State* s = st(ws);
        if (s->pos >= int64_t(rows.size())) return 0;
        if (one_per_pass && s->pos >= passes) return 0;
        size_t i = size_t(s->pos++);
        const Row& r = rows[i];
        scan_clear_row(this, ws);
        SetROWID(&s->h.row[0], r.id);
        var_set_i8(&s->h.row[1], r.key);
        var_set_bytes(&s->h.row[2], r.name.data(), uint32_t(r.name.size()));
        s->h.matched = i < matched.size() ? matched[i] : 0;
        if (int(i) == leave_error_at) set_error(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        return 1;
    }
    void clean(char* ws) override { scan_free_row(this, ws); }
};

struct DmlWriteTest : TableLoadTest {
    FakeSession sess;
    DBC* saved_sess = nullptr;
    int saved_limit = 0;
    std::vector<Scan*> owned;
    Table* t = nullptr;

    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        init_dml_exec();
        saved_sess = _curr_thd->session;
        _curr_thd->session = &sess.dbc;
        sess.dbc.version = 201;
        saved_limit = g_max_trans_modi;
        begin_command(false);
        t = keyed_table(0x320100);
    }
    void TearDown() override {
        _curr_thd->session = saved_sess;
        _curr_thd->n_param_rows = 0;
        g_max_trans_modi = saved_limit;
        for (Scan* s : owned) delete s;
        TableLoadTest::TearDown();
    }
    template <class T>
    T* own(T* s) {
        owned.push_back(s);
        return s;
    }
    static uint32_t gstore(int table) { return create_gstore(uint64_t(DB) << 32 | uint32_t(table), 1, 0, 0, 0); }
    // ID BIGINT with a primary index, NAME VARCHAR(20).
    static Table* keyed_table(int id) {
        add_table(id, ("T" + std::to_string(id)).c_str(), 2, {{"GSTO_NO", int(gstore(id))}});
        add_col(id, {0, "ID", "BIGINT"});
        add_col(id, {1, "NAME", "VARCHAR"});
        add_index(id, id + 1, ("PK" + std::to_string(id)).c_str(), "\"ID\"", true, index_store(id + 1));
        Table* t = load_table(DB, id);
        EXPECT_NE(t, nullptr);
        return t;
    }
    // A stored row (id, name), its ROWID.
    ROWID put(int64_t id, const char* name) {
        Record* r = new_sys_record(t);
        var_set_i8(&r->cols[0], id);
        var_set_bytes(&r->cols[1], name, uint32_t(strlen(name)));
        return insert_table_row(t, r, 0);
    }

    using Rows = std::vector<std::pair<int64_t, std::string>>;
    // (ID, NAME) of every row the transaction sees, sorted; NAME "<null>" for NULL.
    Rows rows() const {
        Rows out;
        for (uint32_t g = t->gsto_nos[0]; g; g = get_next_gstore(g, nullptr)) {
            Store* s = heap_major_store(g);
            int blk = 0, slot = -1;
            OMVar img{};
            while (next_visible_heap_row(s, blk, slot, &img)) {
                std::vector<std::string> c = HeapTest::cols(img);
                int64_t v = 0;
                memcpy(&v, c[0].data(), std::min<size_t>(c[0].size(), 8));
                out.push_back({v, c[1] == NUL() ? "<null>" : c[1]});
                var_clear(&img);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Answers: each message's code and its u32 (count or text length), in order.
    std::vector<std::pair<char, uint32_t>> answers() const {
        std::vector<std::pair<char, uint32_t>> out;
        const std::string& s = sess.sent;
        size_t i = 0;
        while (i + 5 <= s.size()) {
            char code = s[i];
            uint32_t n = uint32_t(uint8_t(s[i + 1])) << 24 | uint32_t(uint8_t(s[i + 2])) << 16 |
                         uint32_t(uint8_t(s[i + 3])) << 8 | uint32_t(uint8_t(s[i + 4]));
            out.push_back({code, n});
            i += 5 + (code == 'I' ? n : 0);
        }
        return out;
    }

    static Eval** value_row(std::vector<Eval*> v) {
        auto** a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * v.size()));
        for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
        return a;
    }
    // INSERT INTO t VALUES rows (null: DEFAULT).
    InsertNode* insert_values(std::vector<std::vector<Eval*>> values) {
        auto* p = static_cast<InsertNode*>(mc_alloc0(curr_mem(), sizeof(InsertNode)));
        p->tag = T_InsertNode;
        p->table = t;
        p->col_count = t->field_num;
        for (auto& v : values) p->rows = lappend(p->rows, value_row(v));
        return p;
    }
    // INSERT INTO t SELECT over src: column i from src's column i.
    InsertNode* insert_select(Scan* src, int64_t work_len) {
        InsertNode* p = insert_values({{col(src, 0, TYPE_I8), col(src, 1, TYPE_CHAR)}});
        p->root = src;
        p->work_len = int32_t(work_len);
        return p;
    }
    static Eval* col(Scan* s, int i, TypeID type) { return make_scan_data(curr_mem(), s, i, type); }
    // DELETE FROM t over the rows src yields.
    DeleteNode* delete_over(StoredRows* src, int64_t work_len) {
        auto* p = static_cast<DeleteNode*>(mc_alloc0(curr_mem(), sizeof(DeleteNode)));
        p->tag = T_DeleteNode;
        p->table = t;
        p->root = src;
        p->work_len = int32_t(work_len);
        p->rowid = col(src, 0, TYPE_ROWID);
        p->old_vals = value_row({col(src, 1, TYPE_I8), col(src, 2, TYPE_CHAR)});
        return p;
    }
    // One UPDATE target of t over src: SET NAME = name_expr (and ID = id_expr when given).
    UpdateDescri* target(StoredRows* src, Eval* id_expr, Eval* name_expr) {
        auto* g = static_cast<UpdateDescri*>(mc_alloc0(curr_mem(), sizeof(UpdateDescri)));
        g->table = t;
        g->rowid = col(src, 0, TYPE_ROWID);
        g->old_vals = value_row({col(src, 1, TYPE_I8), col(src, 2, TYPE_CHAR)});
        g->new_vals = value_row({id_expr, name_expr});
        return g;
    }
    UpdateNode* update_over(StoredRows* src, int64_t work_len, Eval* id_expr, Eval* name_expr) {
        auto* p = static_cast<UpdateNode*>(mc_alloc0(curr_mem(), sizeof(UpdateNode)));
        p->tag = T_UpdateNode;
        p->root = src;
        p->work_len = int32_t(work_len);
        p->groups = lappend(nullptr, target(src, id_expr, name_expr));
        return p;
    }
    // Bound parameter rows: n rows of one BIGINT parameter each.
    std::vector<OMParam> params;
    void bulk(int n) {
        params.assign(size_t(n), OMParam{});
        for (int i = 0; i < n; i++) {
            params[size_t(i)].type = TYPE_I8;
            var_set_i8(&params[size_t(i)].value, i);
        }
        _curr_thd->params = params.data();
        _curr_thd->n_params = 1;
        _curr_thd->n_param_rows = n;
    }
    // Runs the plan as the dispatcher does; the error number it raised, 0 when none.
    int run(DMLNode* p) {
        clear_error_slot();  // as the request handler does before each request
        return raised([&] { exec_dml(p, true); });
    }
};

}  // namespace
