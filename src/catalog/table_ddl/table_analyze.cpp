// table_analyze.cpp: column statistics from a sample of a table's rows: the smallest and
// largest value, the number of distinct values, the average rows per value and, for
// character columns, the selectivity of their prefixes, written to SYS_COLUMNS in the
// caller's transaction. A heap table's sample is read from the major copies of its
// stores, another node's read there; an index-organised table's from its lets, another
// node's let read there.
#include "catalog/table_ddl/table_analyze.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/table_ddl/table_stats.h"
#include "catalog/cache/listeners.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/threads/analyze_registry.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/let/idxlet_clu.h"
#include "storage/iot/iot.h"
#include "storage/block/row.h"
#include "storage/table/table_row.h"
#include "storage/table/table_rownum.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/convert.h"
#include "types/value.h"

namespace {

constexpr int HEAP_ROW_HEADER = 18;  // bytes before the packed row of a heap row image
constexpr int STAT_TEXT_MAX = 1024;  // MIN_VAL and MAX_VAL are VARCHAR(1024)
constexpr int HISTO_PREFIX_MAX = 32;
constexpr int DDL_REGET_STATS = 36;  // notice: the table's statistics changed

// Calls f(row, len) for every interval-th visible row of the table's parts (interval
// below 1 reads every row). A heap store whose major copy another node holds is read
// there: remote(node, stores) is called once for each such node with the local store
// numbers of its parts, after the rows of this node's.
template <class F, class R>
void sample_rows(Table* t, int interval, F&& f, R&& remote) {
    if (t->kind != TAB_HEAP && t->kind != TAB_IOT) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (interval < 1) interval = 1;
    long long seen = 0;
    if (t->kind == TAB_IOT) {
        struct Walk {
            F* f;
            int interval;
            long long* seen;
        } w{&f, interval, &seen};
        iot_each_row(
            t,
            [](const uint8_t* row, int len, void* ctx) {
                auto* w = static_cast<Walk*>(ctx);
                if ((*w->seen)++ % w->interval == 0 && len > IOT_ROW_HEAD)
                    (*w->f)(reinterpret_cast<const SRow*>(row + IOT_ROW_HEAD), len - IOT_ROW_HEAD);
            },
            &w);
        return;
    }
    std::vector<std::pair<int, std::vector<uint32_t>>> by_node;
    int parts = (t->parti_num < 1 ? 1 : t->parti_num) * (t->subparti_num < 1 ? 1 : t->subparti_num);
    for (int p = 0; t->gsto_nos && p < parts; p++)
        for (uint32_t g = t->gsto_nos[p]; g; g = get_next_gstore(g, nullptr)) {
            uint16_t node = 0;
            uint32_t sto = 0, split = 0;
            get_major_info(g, node, sto, split);
            if (node != my_node_id) {
                auto it = std::find_if(by_node.begin(), by_node.end(), [&](auto& e) { return e.first == node; });
                if (it == by_node.end()) by_node.push_back({node, {sto}});
                else it->second.push_back(sto);
                continue;
            }
            Store* s = heap_major_store(g);
            int blk = 0, slot = -1;
            OMVar img{};
            while (next_visible_heap_row(s, blk, slot, &img)) {
                if (seen++ % interval == 0 && var_len(&img) > uint32_t(HEAP_ROW_HEADER)) {
                    auto* b = static_cast<const uint8_t*>(var_data(&img));
                    f(reinterpret_cast<const SRow*>(b + HEAP_ROW_HEADER), int(var_len(&img)) - HEAP_ROW_HEADER);
                }
                var_clear(&img);
            }
        }
    for (auto& [node, stores] : by_node) remote(node, stores, interval);
}

// The value as UTF-8 text, cut to at most max bytes on a character boundary.
std::string value_text(Table* t, const TField& f, const std::string& bytes, int max) {
    OMVar v{}, text{};
    var_set_bytes(&v, bytes.data(), uint32_t(bytes.size()));
    std::string out;
    if (f.type->type_id == TYPE_CHAR) {
        // Stored in the table's character set; the statistics texts are UTF-8.
        CharSet* cs = get_charset_by_id(t->charset_id);
        if (!cs && _curr_thd) cs = _curr_thd->db_charset;
        int n = 0;
        char* u =
            cs ? strconv(curr_mem(), cs, om_charset_utf8_general_ci, bytes.data(), int(bytes.size()), &n) : nullptr;
        if (u) out.assign(u, size_t(n));
        else out = bytes;
        if (u) mc_free(u);
    } else if (convert_data(&v, f.type->type_id, &text, TYPE_CHAR, -1) && !var_is_null(&text))
        out.assign(static_cast<const char*>(var_data(&text)), var_len(&text));
    var_clear(&v);
    var_clear(&text);
    if (int(out.size()) > max) {
        size_t n = size_t(max);
        while (n > 0 && (uint8_t(out[n]) & 0xC0) == 0x80) n--;
        out.resize(n);
    }
    return out;
}

// Byte length of the first k UTF-8 characters of s (all of s when shorter).
size_t prefix_bytes(const std::string& s, int k) {
    size_t i = 0;
    for (int c = 0; i < s.size() && c < k; c++) {
        i++;
        while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) i++;
    }
    return i;
}

// "count[v1,v2,...]": entry k-1 is 1 / the number of distinct k-character prefixes, for
// k from 1 while some prefix is shared by two values, at most 32; empty when even the
// first characters all differ.
std::string char_histogram(const std::vector<std::string>& vals) {
    std::vector<double> h;
    std::unordered_set<std::string> distinct(vals.begin(), vals.end());
    for (int k = 1; k <= HISTO_PREFIX_MAX; k++) {
        std::unordered_set<std::string> prefixes;
        for (const std::string& v : distinct) prefixes.insert(v.substr(0, prefix_bytes(v, k)));
        if (prefixes.size() >= distinct.size()) break;  // every value told apart from here on
        h.push_back(1.0 / double(prefixes.size()));
    }
    if (h.empty()) return {};
    std::string out = std::to_string(h.size()) + "[";
    char buf[32];
    for (size_t i = 0; i < h.size(); i++) {
        snprintf(buf, sizeof buf, "%.17g", h[i]);
        out += (i ? "," : "") + std::string(buf);
    }
    return out + "]";
}

struct ColumnSample {
    int field;
    std::vector<std::string> vals;  // non-null values, raw bytes
};

// Writes the statistics of one sampled column into its SYS_COLUMNS row.
// unique: the column holds each value once (the whole key of a unique index), so its
// distinct count is the table's rows, not the sample's (which a sample of every k-th row
// would make k rows a value).
void write_stats(Table* t, ColumnSample& c, long long rows, bool unique = false) {
    TField& f = t->fields[c.field];
    RawCmpFn cmp = f.type->cmp;
    auto less = [cmp](const std::string& a, const std::string& b) {
        return cmp ? cmp(a.data(), int(a.size()), b.data(), int(b.size())) < 0 : a < b;
    };
    std::sort(c.vals.begin(), c.vals.end(), less);
    long long distinct = 0;
    for (size_t i = 0; i < c.vals.size(); i++)
        if (i == 0 || less(c.vals[i - 1], c.vals[i])) distinct++;
    Table* cols = sys_tables[SYSTAB_COLUMNS];
    OMVar kt = cata_i4_key(t->hdr.obj_id), kc = cata_i4_key(c.field);
    CScan s(t->hdr.db_id, cols, "TABLE_ID", &kt, true);
    s.add_key("COL_NO", &kc);
    if (!s.begin() || !s.next()) return;
    Record* r = new_sys_record(cols);
    if (c.vals.empty()) {
        set_field_str(r, cols, "MIN_VAL", nullptr);
        set_field_str(r, cols, "MAX_VAL", nullptr);
    } else {
        set_field_str(r, cols, "MIN_VAL", value_text(t, f, c.vals.front(), STAT_TEXT_MAX).c_str());
        set_field_str(r, cols, "MAX_VAL", value_text(t, f, c.vals.back(), STAT_TEXT_MAX).c_str());
    }
    if (unique && distinct > 0 && rows > distinct) distinct = rows;
    set_field_r8(r, cols, "DISPERSION", double(distinct));
    // Rows per value over the whole table, so that an equality and the distinct count
    // give the planner the same selectivity.
    set_field_r8(r, cols, "REPET_RATE", distinct ? double(rows) / double(distinct) : 0.0);
    std::string histo = f.type->type_id == TYPE_CHAR ? char_histogram(c.vals) : std::string();
    set_field_clob1(r, cols, "HISTOGRAM", histo.empty() ? nullptr : histo.c_str());
    s.update(r);
}

// The non-null values of the columns in every interval-th visible row; the rows of
// another node's stores are sampled by that node.
void sample_column_values(Table* t, std::vector<ColumnSample>& cols, int interval) {
    sample_rows(
        t, interval,
        [&](const SRow* row, int len) {
            for (ColumnSample& c : cols) {
                const uint8_t* d = nullptr;
                int n = 0;
                int got = srow_get_col(row, len, c.field, &d, &n);
                if (got == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
                if (got > 0) c.vals.emplace_back(reinterpret_cast<const char*>(d), size_t(n));
            }
        },
        [&](int node, const std::vector<uint32_t>& stores, int step) {
            std::vector<int> fields;
            for (const ColumnSample& c : cols) fields.push_back(c.field);
            std::vector<std::vector<std::string>> vals;
            idxlet_clu_ops->sample_rows(node, t, int(fields.size()), fields.data(), step, stores.data(),
                                        int(stores.size()), vals);
            for (size_t c = 0; c < cols.size() && c < vals.size(); c++)
                for (std::string& v : vals[c]) cols[c].vals.push_back(std::move(v));
        });
}

void analyze_columns(Table* t, std::vector<ColumnSample>& cols, int interval) {
    sample_column_values(t, cols, interval);
    // The caller's transaction sees its own rows in the sample: count them too.
    long long rows = get_table_row_num(t, true, false);
    for (ColumnSample& c : cols) write_stats(t, c, rows, interval > 1 && is_unique_key_column(t, c.field));
}

// Whether the analysis may look at the column at all.
bool analysable(const TField& f) { return !f.deleted && f.type && !f.type->is_lob && f.type->cmp; }

}  // namespace

void analyze_column(Table* table, int column, int interval, int) {
    if (column < 0 || column >= table->field_num || !analysable(table->fields[column])) return;
    std::vector<ColumnSample> cols{{column, {}}};
    analyze_columns(table, cols, interval);
}

namespace {

// The columns the automatic analysis takes in mode: by ANA_FLAG (2 never, 1 always, 0 the
// key columns of its B-tree indexes, in mode 2 also every comparable scalar column).
std::vector<ColumnSample> auto_columns(const Table* t, int mode) {
    std::vector<ColumnSample> cols;
    std::vector<uint8_t> key(size_t(t->field_num), 0);
    auto mark_keys = [&](const Index* idx) {
        if (!idx || idx->kind != 0) return;
        for (int i = 0; i < idx->key_num; i++)
            if (idx->cols[i].field_no >= 0 && idx->cols[i].field_no < t->field_num) key[idx->cols[i].field_no] = 1;
    };
    mark_keys(t->iot_index);
    foreach (c, t->indexes) mark_keys(static_cast<Index*>(lfirst(c)));
    for (int i = 0; i < t->field_num; i++) {
        const TField& f = t->fields[i];
        if (!analysable(f) || f.ana_flag == 2) continue;
        bool take = f.ana_flag == 1 || key[size_t(i)] || (mode == 2 && f.type->type_id >= 3 && f.type->type_id <= 14);
        if (take) cols.push_back({i, {}});
    }
    return cols;
}

}  // namespace

void auto_analyze_table(int db, int table_id, int mode, int interval, int, int) {
    Table* t = open_table(db, table_id, LOCK_S);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "");
    std::vector<ColumnSample> cols = auto_columns(t, mode);
    if (!cols.empty()) analyze_columns(t, cols, interval);
    ddl_notify(db, table_id, DDL_REGET_STATS, 0, nullptr);
    reget_table_stats(t);
}

namespace {

// Runs f in a transaction of its own: committed when it returns, rolled back when it
// raises (the error passes on). The thread has no open transaction (the analysis thread,
// the job scheduler and remote-call workers start each request without one).
template <class F>
void in_own_trans(F&& f) {
    Thd* thd = _curr_thd;
    SV_ASSERT(thd && (!thd->trans || !thd->trans->active));
    // A daemon thread (the analysis thread, the scheduler) starts without a transaction
    // control block: it gets one of its own for its life, read committed, as the main
    // thread does at boot.
    if (!thd->own_trans) {
        thd->own_trans = alloc_trans_ctl();
        thd->own_trans->iso_level = 1;
    }
    if (!thd->trans) bind_trans(thd->own_trans);
    begin_trans(false, false);
    try {
        f();
        commit_trans(nullptr);
    } catch (...) {
        abort_trans(nullptr);
        throw;
    }
}

// The smallest and largest key of every part of the index, per plain key column, into
// the columns' samples (a part's two bounds stand for the level the mode names).
void sample_index_bounds(Index* idx, std::vector<ColumnSample>& cols, const std::vector<int>& key_pos) {
    std::vector<OMVar> vals(size_t(idx->key_num));
    for (int slot = 0; slot < index_slot_count(idx); slot++) {
        std::vector<uint32_t> parts = index_slot_parts(idx, slot);
        for (uint32_t g : parts) {
            uint16_t node;
            uint32_t sto, split;
            get_major_info(g, node, sto, split);
            for (int bound = 0; bound < 2; bound++) {
                (bound ? index_part_call_ops->max_vals : index_part_call_ops->min_vals)(node, sto, vals.data(),
                                                                                        idx->key_num);
                for (size_t c = 0; c < cols.size(); c++) {
                    OMVar& v = vals[size_t(key_pos[c])];
                    if (var_is_null(&v)) continue;
                    std::string b(static_cast<const char*>(var_data(&v)), var_len(&v));
                    // A CHAR key padded with blanks or zeros holds its value without them.
                    if (cols[c].field >= 0 && idx->table->fields[cols[c].field].type->type_id == TYPE_CHAR)
                        while (!b.empty() && (b.back() == ' ' || b.back() == '\0')) b.pop_back();
                    if (!b.empty()) cols[c].vals.push_back(std::move(b));
                }
                for (OMVar& v : vals) var_clear(&v);
            }
        }
    }
}

// Every value of the key columns found at the level the mode names, from every part of
// the index, read by the node that holds each part (one request per node).
void sample_index_levels(Index* idx, std::vector<ColumnSample>& cols, const std::vector<int>& key_pos, int mode) {
    std::vector<std::pair<int, std::vector<uint32_t>>> by_node;
    for (int slot = 0; slot < index_slot_count(idx); slot++) {
        for (uint32_t g : index_slot_parts(idx, slot)) {
            uint16_t node;
            uint32_t sto, split;
            get_major_info(g, node, sto, split);
            auto it = std::find_if(by_node.begin(), by_node.end(), [&](auto& e) { return e.first == node; });
            if (it == by_node.end()) by_node.push_back({node, {sto}});
            else it->second.push_back(sto);
        }
    }
    std::vector<uint8_t> types;
    for (int p : key_pos) types.push_back(idx->key_types[p]);
    for (auto& [node, stores] : by_node) {
        std::vector<std::vector<std::string>> vals;
        idxlet_clu_ops->sample_levels(node, idx->key_num, int(key_pos.size()), key_pos.data(), types.data(), mode, true,
                                      stores.data(), int(stores.size()), vals);
        for (size_t c = 0; c < cols.size() && c < vals.size(); c++)
            for (std::string& v : vals[c]) cols[c].vals.push_back(std::move(v));
    }
}

// Statistics of the key columns of the table's B-tree indexes, in the caller's
// transaction.
void analyze_index_keys(Table* t, int mode, bool all) {
    if (mode < 1 || mode > 3) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    std::vector<uint8_t> done(size_t(t->field_num), 0);
    long long rows = -1;
    auto one = [&](Index* idx) {
        if (!idx || idx->kind != 0 || !idx->valid) return;
        std::vector<ColumnSample> cols;
        std::vector<int> pos;
        for (int i = 0; i < idx->key_num; i++) {
            int f = idx->cols[i].field_no;
            if (idx->cols[i].expr || f < 0 || f >= t->field_num || done[size_t(f)] || !analysable(t->fields[f]))
                continue;
            done[size_t(f)] = 1;
            cols.push_back({f, {}});
            pos.push_back(i);
        }
        if (cols.empty()) return;
        // The lets of an index-organised table hold whole rows in their leaves, the key
        // columns first: their every key is the leaf level's, read from the rows.
        if (all && idx == t->iot_index) sample_column_values(t, cols, 1);
        else if (all) sample_index_levels(idx, cols, pos, mode);
        else sample_index_bounds(idx, cols, pos);
        if (rows < 0) rows = get_table_row_num(t, true, false);
        for (ColumnSample& c : cols) write_stats(t, c, rows);
    };
    one(t->iot_index);
    foreach (c, t->indexes) one(static_cast<Index*>(lfirst(c)));
}

// The analysis thread's requests: each analysis in a transaction of its own.
void thd_fast_analyze(int db, int obj, int mode, int samp, int flag) {
    fast_analyze_indexes(db, obj, mode, samp, flag);
}
void thd_auto_analyze(int db, int obj, int mode, int samp, int flag, int over) {
    in_own_trans([&] {
        // Taken at once or not at all: a waiting S request would hold up every writer
        // that comes after it until the writers before it end (core/threads/analyze_registry.h)
        if (flag == ANA_FLAG_EARLY && glock(table_obj_lock(db, obj), LOCK_S, 0) == LOCK_NOT_GRANTED)
            om_raise(ERR_LVL_ERROR, ERR_OBJECT_LOCK_TIMEOUT, "");
        auto_analyze_table(db, obj, mode, samp, flag, over);
    });
}
// The remote forms are the transport's, which puts its senders into analyze_ops when it
// starts; without it a request for another node cannot be run here.
void thd_remote_fast(int, int, int, int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void thd_remote_auto(int, int, int, int, int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// The report-only marks of a table (core/threads/analyze_registry.h): ANA_OPT_UNANALYSED when its
// automatic analysis would take columns none of which holds statistics yet (no analysis
// wrote a value or a distinct count for them), else ANA_OPT_LOADED after a load. A table
// whose analysis would take nothing gets neither: analysing it early would only take its
// lock.
int report_marks(const Table* t, bool loaded) {
    const int mode = t->ana_policy & ANA_OPT_MODE1 ? 1 : t->ana_policy & ANA_OPT_MODE2 ? 2 : g_analyze_mode;
    std::vector<ColumnSample> cols = auto_columns(t, mode);
    if (cols.empty()) return 0;
    for (const ColumnSample& c : cols) {
        const TField& f = t->fields[c.field];
        if (!var_is_null(&f.min_val) || !var_is_null(&f.max_val) || f.dispersion > 0)
            return loaded ? ANA_OPT_LOADED : 0;
    }
    return ANA_OPT_UNANALYSED;
}

// Reads the table's change counters and rows (the row count kept in the descriptor) and,
// when it asks for automatic analysis, adds its report. After a load's commit (load: what
// the noted commits changed) a table with statistics is reported first as it stood
// before them (see report_store_tables).
void add_statis_item(Table* t, std::vector<StatisItem>& items, const StoreNote* load = nullptr) {
    unsigned long long changes = 0, rows = 0;
    get_table_statis_info(t, changes, rows);
    __atomic_store_n(&t->record_num, int64_t(rows), __ATOMIC_RELAXED);
    // The registry hears only of tables that ask for automatic analysis.
    if (t->ana_policy == 0) return;
    const int policy = t->ana_policy & ~(ANA_OPT_UNANALYSED | ANA_OPT_LOADED);
    const int marks = report_marks(t, load != nullptr);
    if (marks == ANA_OPT_LOADED && load->changes > 0) {
        // at least 1: a change number of 0 reports nothing
        const unsigned long long before = changes > load->changes ? changes - load->changes : 1;
        const long long rows_before = (long long)rows - load->net;
        items.push_back({t->hdr.db_id, t->hdr.obj_id, before, rows_before > 0 ? (unsigned long long)rows_before : 0,
                         policy, t->ana_period, t->ana_threshold, t->ana_level});
    }
    items.push_back(
        {t->hdr.db_id, t->hdr.obj_id, changes, rows, policy | marks, t->ana_period, t->ana_threshold, t->ana_level});
}

void send_statis_items(const std::vector<StatisItem>& items) {
    if (items.empty()) return;
    std::vector<uint8_t> msg;
    statis_msg_build(items, msg);
    reg_statis_at_master(msg.data(), msg.size());
}

}  // namespace

void report_store_tables(const StoreNote* notes, int n) {
    struct Noted {
        int db, table;
        StoreNote load;  // summed over the table's noted stores
    };
    std::vector<Noted> tabs;
    for (int i = 0; i < n; i++) {
        GStore g;
        // a temporary table's stores are its session's: it is never analysed automatically
        if (gsto_is_tmp(notes[i].gsto) || !cache_get_gstore(notes[i].gsto, g) || g.OBJ_ID == 0) continue;
        auto it = std::find_if(tabs.begin(), tabs.end(),
                               [&](const Noted& x) { return x.db == int(g.DB_ID) && x.table == int(g.OBJ_ID); });
        if (it == tabs.end()) it = tabs.insert(tabs.end(), Noted{int(g.DB_ID), int(g.OBJ_ID), {0, 0, 0}});
        it->load.changes += notes[i].changes;
        it->load.net += notes[i].net;
    }
    if (tabs.empty()) return;
    std::vector<StatisItem> items;
    in_own_trans([&] {
        for (const Noted& x : tabs) {
            // IS, as the 600-second job holds its tables: the loader's own locks never
            // stop the report, only a DDL statement's on the table, until it ends
            Table* t = open_table(x.db, x.table, LOCK_IS);
            if (t && (t->kind == TAB_HEAP || t->kind == TAB_IOT)) add_statis_item(t, items, &x.load);
        }
    });
    send_statis_items(items);
}

void fast_analyze_indexes(int db, int table_id, int mode, int interval, int all) {
    (void)interval;  // the parts' levels are read whole; no row is skipped
    in_own_trans([&] {
        Table* t = open_table(db, table_id, LOCK_S);
        if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "");
        analyze_index_keys(t, mode, all != 0);
        ddl_notify(db, table_id, DDL_REGET_STATS, 0, nullptr);
        reget_table_stats(t);
    });
}

const AnalyzeOps analyze_ops_catalog = {thd_fast_analyze, thd_auto_analyze, thd_remote_fast, thd_remote_auto,
                                        report_store_tables};

int statis_msg_build(const std::vector<StatisItem>& items, std::vector<uint8_t>& msg) {
    msg.assign(4 + items.size() * size_t(STATIS_MSG_ITEM_BYTES), 0);
    put_u32le(msg.data(), uint32_t(items.size()));
    uint8_t* p = msg.data() + 4;
    for (const StatisItem& it : items) {
        put_u32le(p, uint32_t(it.db));
        put_u32le(p + 4, uint32_t(it.table));
        put_u64le(p + 8, it.changes);
        put_u64le(p + 16, it.rows);
        put_u32le(p + 24, uint32_t(it.options));
        put_u32le(p + 28, uint32_t(it.interval));
        put_u32le(p + 32, uint32_t(it.threshold));
        put_u32le(p + 36, uint32_t(it.level));
        p += STATIS_MSG_ITEM_BYTES;
    }
    return int(items.size());
}

void recompute_tables_statis_info(void*, int) {
    // The opened catalog tables, listed under tables_lock (taken alone); each is then
    // held by its object lock in IS within this job's transaction, so no closer frees it
    // while its figures are read.
    std::vector<std::pair<int, int>> ids;
    {
        pthread_mutex_lock(&tables_lock);
        for (Table* t = opened_tables.next_opened; t && t != &opened_tables; t = t->next_opened)
            if (t->kind == TAB_HEAP || t->kind == TAB_IOT) ids.push_back({t->hdr.db_id, t->hdr.obj_id});
        pthread_mutex_unlock(&tables_lock);
    }
    std::vector<StatisItem> items;
    in_own_trans([&] {
        for (auto [db, id] : ids) {
            Table* t = open_cached_table(db, id, LOCK_IS);
            if (t) add_statis_item(t, items);  // else closed meanwhile
        }
    });
    send_statis_items(items);
}
