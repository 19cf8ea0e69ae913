// scan_fixture.h: ScanTest: heap tables made in the test (columns ID INTEGER and V
// VARCHAR, optionally range-partitioned on ID with bounds 10, 20, 30, ...), rows put into
// chosen global stores, index-organised tables of one let keyed on ID, copies moved to
// other nodes through the global-store cache, and the run of one execution of a table scan.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/table_fixture.h"
#include "core/base/cluster_facts.h"
#include "core/base/thd.h"
#include "exec/scan/table_scans.h"
#include "core/containers/list.h"
#include "exec/expr/make_eval.h"
#include "exec/scan/scan_keys.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot.h"
#include "storage/block/row.h"
#include "storage/scan/uscan.h"
#include "storage/table/table_row.h"

// In the unnamed namespace, as the table fixture it builds on.
namespace {

struct ScanTest : TableLoadTest {
    std::vector<Table*> loaded;
    std::vector<std::pair<uint32_t, GStore>> moved;  // cached records changed by the test
    int saved_retry = 0;
    uint64_t (*saved_rid)() = nullptr;  // the record-id allocator before iot() installed a counter

    void start() override {
        TableLoadTest::start();
        saved_retry = g_major_retry_num;
    }
    void TearDown() override {
        for (Table* t : loaded) free_table(t);
        loaded.clear();
        for (auto& [n, g] : moved) *cache_get_gstore(n) = g;
        for (int n = 2; n <= 9; n++) clu_nodes[n] = CluNode{};
        uscan_ops = &uscan_ops_default;
        tab_open_ops = &tab_open_ops_default;
        g_seqscan_skip_err = false;
        g_read_copy2 = false;
        g_major_retry_num = saved_retry;
        _curr_thd->kill_flag = 0;
        if (saved_rid) iot_alloc_rec_id = saved_rid;
        TableLoadTest::TearDown();
    }

    static uint32_t gstore(int table_id) { return create_gstore(uint64_t(DB) << 32 | uint32_t(table_id), 1, 0, 0, 0); }
    // A store appended to the chain of head.
    static uint32_t append(uint32_t head) { return append_gstore(head, get_tail_gstore(head, nullptr), nullptr); }

    // Columns ID INTEGER, V VARCHAR (and a dropped column between them when asked).
    static void cols(int id, bool with_dropped = false) {
        add_col(id, {0, "ID", "INTEGER"});
        if (with_dropped) add_col(id, {1, "OLD", "INTEGER", true});
        add_col(id, {with_dropped ? 2 : 1, "V", "VARCHAR"});
    }
    // An unpartitioned table over store g.
    Table* plain(int id, uint32_t g, const Texts& texts = {}) {
        add_table(id, "T", 2, {{"GSTO_NO", int(g)}}, texts);
        cols(id);
        return load(id);
    }
    // A table range-partitioned on ID: partition p holds IDs below 10 * (p + 1), one store
    // each (stores[p]); offline partitions as given.
    Table* parted(int id, const std::vector<uint32_t>& stores, const std::vector<bool>& online = {}) {
        add_table(id, "PT", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", int(stores.size())}}, {{"PARTI_KEY", "\"ID\""}});
        cols(id);
        for (size_t p = 0; p < stores.size(); p++) {
            std::string name = "P" + std::to_string(p + 1);
            std::string bound = std::to_string(10 * (p + 1));
            add_parti(id, int(p), name.c_str(), bound.c_str(), {stores[p]}, online.empty() || online[p]);
        }
        return load(id);
    }
    // An index-organised table (ID, V) keyed on ID whose one let is global store g (the
    // table's own, as the lets are); record ids from a counter.
    Table* iot(int id, uint32_t g) {
        static uint64_t next_rid;
        if (!saved_rid) saved_rid = iot_alloc_rec_id;
        next_rid = 0;
        iot_alloc_rec_id = [] { return ++next_rid; };
        add_table(id, "IOT", 2, {{"TABLE_TYPE", 1}});
        cols(id);
        add_index(id, id + 1, "IOT_PK", "\"ID\"", true, g);
        Table* t = load(id);
        EXPECT_NE(t->iot_index, nullptr);
        return t;
    }
    // A row (ID, V) of an index-organised table in the current transaction; its address.
    static ROWID iot_put(Table* t, int id, const std::string& v) {
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
        r->kind = RECORD_KIND;
        r->n_cols = 2;
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        var_set_bytes(&r->cols[1], v.data(), uint32_t(v.size()));
        return insert_iot_table(t, r, 0);
    }
    Table* load(int id) {
        Table* t = load_table(DB, id);
        EXPECT_NE(t, nullptr);
        if (t) loaded.push_back(t);
        return t;
    }

    // A row (ID, V) put into global store g in the current transaction; its address. With
    // a dropped column between them, the row holds nothing for it.
    ROWID put(uint32_t g, int id, const std::string& v, bool with_dropped = false) {
        const int n = with_dropped ? 3 : 2;
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + size_t(n) * sizeof(OMVar)));
        r->kind = RECORD_KIND;
        r->n_cols = int16_t(n);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        var_set_bytes(&r->cols[n - 1], v.data(), uint32_t(v.size()));
        ROWID rid{};
        EXPECT_EQ(insert_heap_row(heap_major_store(g), make_heap_row(curr_mem(), r, false), 0, rid, 0), 0);
        return rid;
    }

    // The major copy of global store g now said to lie on node (kept in the cache only).
    void move_major(uint32_t g, int node, bool alive = true) {
        GStore* rec = cache_get_gstore(g);
        ASSERT_NE(rec, nullptr);
        moved.push_back({g, *rec});
        rec->NODE_ID[gsto_major_slot(*rec)] = uint16_t(node);
        rec->CRC = gstore_crc(*rec);
        clu_nodes[node].state = alive ? NODE_STATE_ALIVE : 0;
    }

    // ---- plans and executions
    static Eval** arr(std::vector<Eval*> v) {
        auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (v.size() + 1)));
        for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
        return a;
    }
    static Eval* col_v(Table* t) { return make_field_val(curr_mem(), t, t->field_num - 1, 0, 0); }
    static Eval* konst_i4(int v) {
        OMVar c{};
        var_set_fixed(&c, 4);
        c.val.i4 = v;
        return make_const_node(curr_mem(), &c, TYPE_I4);
    }
    static Eval* konst_bool(bool b) {
        OMVar c{};
        var_set_bool(&c, b);
        return make_const_node(curr_mem(), &c, TYPE_BOOL);
    }
    static Eval* konst_text(const char* s) {
        OMVar c{};
        var_set_bytes(&c, s, uint32_t(strlen(s)));
        return make_const_node(curr_mem(), &c, TYPE_CHAR);
    }
    // v = text, over the table's V column.
    static Eval* v_equals(Table* t, const char* s) {
        TType* ty = t->fields[t->field_num - 1].type;
        return make_oper_node(curr_mem(), get_operator("=", ty, ty), col_v(t), konst_text(s));
    }
    // n range pairs of one INTEGER bound part each; INT32_MIN stands for an open end and
    // INT32_MAX for NULL.
    static constexpr int OPEN = INT32_MIN;
    static constexpr int NUL_BOUND = INT32_MAX;
    static Eval* bound_part(int v, intptr_t open) {
        if (v == OPEN) return ikey_marker(open);
        if (v == NUL_BOUND) return make_const_node(curr_mem(), nullptr, TYPE_I4);
        return konst_i4(v);
    }
    struct Ranges {
        IKey* lows;
        IKey* highs;
        int n;
    };
    static Ranges ranges(const std::vector<std::pair<int, int>>& rs) {
        Ranges r{make_ikeys(curr_mem(), int(rs.size()), 1), make_ikeys(curr_mem(), int(rs.size()), 1), int(rs.size())};
        for (size_t i = 0; i < rs.size(); i++) {
            ikey_at(r.lows, int(i), 1)->parts[0] = bound_part(rs[i].first, IKEY_LOW_OPEN);
            ikey_at(r.highs, int(i), 1)->parts[0] = bound_part(rs[i].second, IKEY_HIGH_OPEN);
        }
        return r;
    }

    // One execution's workspace and plan, built inside a PlanBuild.
    template <class S>
    struct Plan {
        std::unique_ptr<S> scan;
        int64_t ws_len = 0;
        char* ws() { return static_cast<char*>(mc_alloc0(curr_mem(), size_t(ws_len))); }
    };
    template <class S, class... A>
    static Plan<S> plan(A... args) {
        PlanBuild pb;
        Plan<S> p;
        p.scan = std::make_unique<S>(args...);
        p.ws_len = pb.done();
        return p;
    }

    static std::string text(const OMVar& c) {
        if (var_is_null(&c)) return "NULL";
        std::string v(static_cast<const char*>(var_data(&c)), var_len(&c));
        while (!v.empty() && v.back() == '\0') v.pop_back();
        return v;
    }
    // The rows of one whole execution: output column `col` of each row.
    static std::vector<std::string> rows(Scan& s, char* ws, int col = 0) {
        std::vector<std::string> out;
        s.init(ws);
        struct Clean {
            Scan& s;
            char* ws;
            ~Clean() { s.clean(ws); }
        } clean{s, ws};
        if (s.begin(ws))
            while (s.next(ws)) out.push_back(text(s.state(ws)->row[col]));
        s.stop(ws);
        return out;
    }
    // The rows of one whole execution of a plan.
    template <class S>
    static std::vector<std::string> all(Plan<S> p, int col = 0) {
        return rows(*p.scan, p.ws(), col);
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    // The number and level of the error f raised (0 when none).
    static OMEx error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const OMEx& e) {
            return e;
        }
        return OMEx{0, 0};
    }
    static std::string read_file(const char* path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

using V = std::vector<std::string>;

}  // namespace
