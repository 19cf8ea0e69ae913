// idx_scan_fixture.h: IdxScanTest: heap tables with real B-tree indexes (rows put into the
// heap and into every index of the table), plain and range-partitioned, and the B-tree
// index scan over given key ranges.
#pragma once
#include <map>
#include <set>

#include "catalog/cache/cata_cache.h"
#include "catalog/catalog_init.h"
#include "catalog/tables/partition.h"
#include "dist_recorder.h"
#include "exec/op_util.h"
#include "exec/scan/idx_scan_keys.h"
#include "scan_fixture.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btree.h"
#include "storage/store/store.h"
#include "storage/table/table_rownum.h"
#include "types/charset.h"

namespace {

struct IdxScanTest : ScanTest {
    const IdxPartiOps* saved_parti = nullptr;
    const CataSessionTempOps* saved_temp = nullptr;
    const TableCountOps* saved_count = nullptr;
    void start() override {
        ScanTest::start();
        // Partitioned indexes route rows through the catalog's partition routing.
        saved_parti = idx_parti_ops;
        saved_temp = cata_session_temp_ops;
        saved_count = table_count_ops;
        init_table_mgr();
    }
    void TearDown() override {
        idx_parti_ops = saved_parti;
        cata_session_temp_ops = saved_temp;
        table_count_ops = saved_count;
        ScanTest::TearDown();
    }
    // A table with an index on ID (and one on V when asked) over store g.
    Table* indexed(int id, uint32_t g, bool v_index = false) {
        add_table(id, "T", 2, {{"GSTO_NO", int(g)}}, {});
        cols(id);
        add_index(id, id + 1, "ID_IX", "\"ID\"", false, index_store(id + 1));
        if (v_index) add_index(id, id + 2, "V_IX", "\"V\"", false, index_store(id + 2));
        return load(id);
    }
    // A table range-partitioned on ID (bounds 10, 20, ...) with a local index on ID whose
    // partition p has an index store of its own (idx_stores[p]).
    Table* parted_indexed(int id, int parts, bool primary, std::vector<uint32_t>& idx_stores,
                          const char* keys = "\"ID\"") {
        std::vector<uint32_t> stores;
        for (int p = 0; p < parts; p++) stores.push_back(gstore(id));
        add_table(id, "PT", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", parts}}, {{"PARTI_KEY", "\"ID\""}});
        cols(id);
        for (int p = 0; p < parts; p++) {
            std::string name = "P" + std::to_string(p + 1), bound = std::to_string(10 * (p + 1));
            add_parti(id, p, name.c_str(), bound.c_str(), {stores[size_t(p)]});
        }
        add_index(id, id + 1, "PID_IX", keys, primary, 0, 1, true);
        Table* ip = tab(SYSTAB_IDX_PARTIS);
        for (int p = 0; p < parts; p++) {
            uint32_t g = index_store(id + 1);
            idx_stores.push_back(g);
            Record* r = new_sys_record(ip);
            set_field_i4(r, ip, "DB_ID", DB);
            set_field_i4(r, ip, "INDEX_ID", id + 1);
            set_field_i4(r, ip, "PARTI_NO", p);
            std::string name = "IP" + std::to_string(p + 1);
            set_field_str(r, ip, "PARTI_NAME", name.c_str());
            set_field_data(r, ip, "GSTO_NOS", &g, 4);
            insert_table_row(ip, r, 0);
        }
        Table* t = load(id);
        heads[t] = stores;
        return t;
    }
    std::map<Table*, std::vector<uint32_t>> heads;

    static Index* index_of(Table* t, int n = 0) {
        List* c = t->indexes;
        for (int i = 0; i < n && c; i++) c = lnext(c);
        return c ? static_cast<Index*>(lfirst(c)) : nullptr;
    }
    static uint32_t index_store_of(Table* t) { return index_of(t)->slots[0].head; }
    static std::string v_of(int id) { return "v" + std::to_string(id); }
    // A row (ID, "v<ID>") in store g and in every index of the table.
    ROWID add(Table* t, uint32_t g, int id) {
        ROWID rid = put(g, id, v_of(id));
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
        r->kind = RECORD_KIND;
        r->n_cols = 2;
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        std::string v = v_of(id);
        var_set_bytes(&r->cols[1], v.data(), uint32_t(v.size()));
        for (List* c = t->indexes; c; c = lnext(c))
            insert_btidx(static_cast<Index*>(lfirst(c)), r, int64_t(rid.addr), false);
        return rid;
    }
    // Into the partitioned table: the row goes to its partition's store.
    ROWID add_parted(Table* t, int id) { return add(t, heads[t][size_t(id / 10)], id); }

    Eval** outs(Table* t) { return arr({col_v(t)}); }
    Plan<BtIdxScan> scan(Table* t, const std::vector<std::pair<int, int>>& rs, bool upd = false,
                         Eval* filter = nullptr) {
        Ranges r = ranges(rs);
        return plan<BtIdxScan>(curr_mem(), index_of(t), outs(t), 1, (IKey*)nullptr, (IKey*)nullptr, 0,
                               (IKey*)nullptr, (IKey*)nullptr, 0, r.lows, r.highs, r.n, (Eval*)nullptr, filter,
                               (Eval*)nullptr, upd, false, uint16_t(40), uint8_t(1));
    }
    // A one-column INTEGER key (NUL_BOUND: a NULL value).
    static Key* key1(int v) {
        auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(1))));
        k->col_num = 1;
        k->cols[0].type_id = TYPE_I4;
        if (v != NUL_BOUND) {
            var_set_fixed(&k->cols[0].val, 4);
            k->cols[0].val.val.i4 = v;
        }
        return k;
    }
    static XVector<Key*> probe(const std::vector<int>& vs) {
        XVector<Key*> keys;
        for (int v : vs) keys.append(key1(v));
        return keys;
    }
    // The rows a started execution gives until its end.
    static V drain(Scan& s, char* ws) {
        V out;
        while (s.next(ws)) out.push_back(text(s.state(ws)->row[0]));
        return out;
    }
    // What a node answers for the probe entries of a recorded lookup: the positions of
    // its keys, read from the (local) stores the entries name.
    static std::vector<uint8_t> serve_keys(const disttest::Call& c) {
        auto& entries = *reinterpret_cast<XVector<KeyEx*>*>(intptr_t(c.a[1]));
        XVector1K<long long> out;
        for (int i = int(c.a[2]); i < c.a[2] + c.a[3]; i++)
            btlet_get_rowposs(get_store(entries[i]->sto_no), entries[i]->key, int(c.a[4]), -1, out);
        return answer(out);
    }
    static std::vector<uint8_t> serve_range(const disttest::Call& c) {
        XVector1K<long long> out;
        btlet_get_rowposs(get_store(uint32_t(c.a[1])), reinterpret_cast<Key*>(intptr_t(c.a[2])),
                          reinterpret_cast<Key*>(intptr_t(c.a[3])), int(c.a[4]), nullptr, out);
        return answer(out);
    }
    static std::vector<uint8_t> answer(XVector1K<long long>& out) {
        std::vector<uint8_t> b(4 + 8 * size_t(out.size()));
        put_u32le(b.data(), uint32_t(out.size()));
        for (int i = 0; i < out.size(); i++) put_u64le(b.data() + 4 + 8 * i, uint64_t(out[i]));
        out.clear();
        return b;
    }
};

}  // namespace
