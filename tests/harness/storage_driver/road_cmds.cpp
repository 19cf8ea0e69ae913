// road_cmds.cpp: the row-road commands of sv_storage_driver, for the row-road crash test:
// a parent and a child table (both hash-partitioned on ID, each with a primary index,
// the child with an index on its parent column and a cascading foreign key) changed only
// through the table-row roads.
//   roadmake           one committed transaction writing the catalog rows of both tables
//                      and the child's foreign key (ON DELETE CASCADE) -> DRV roadmake done
//   roadrun N SEED     N transactions of: a parent inserted with one to three children;
//                      a child given a new ID (often another partition: the row moves);
//                      a parent given a longer NAME; a parent deleted, its children by the
//                      foreign key's cascade. Each first names the index keys it may give
//                      new entries -> DRV rtry INDEX:KEY ...; each commit -> DRV rdone once
//                      durable.
//   roadcheck          in a new transaction: DRV roadcheck P C ORPHANS MISSING STALE: rows
//                      of each table, children whose parent is missing, live rows without
//                      their entry in an index, and entries whose row is gone or holds
//                      another key, each also as DRV rstale INDEX KEY ROW. Index entries
//                      have no undo, so a transaction the kill cut off before its commit
//                      leaves the entries it inserted (the test knows them by its rtry
//                      line); recovery finishes the removals of a commit the kill cut off
//                      after its record, so no other entry may be stale.
#include "road_cmds.h"
#include "cata_cmds.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "driver_out.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/trans.h"
#include "txn/txn_init.h"
#include "types/composite/composite.h"

namespace {

constexpr int PARENT = 0x7000, CHILD = 0x7010;
constexpr int PARENT_KEYS = 2000, CHILD_KEYS = 8000;

void add_index(int table, int index, const char* keys, bool primary) {
    Table* t;
    Record* r = sys_row(t, SYSTAB_INDEXES);
    std::string name = "RIX" + std::to_string(index);
    set_field_i4(r, t, "TABLE_ID", table);
    set_field_i4(r, t, "INDEX_ID", index);
    set_field_str(r, t, "INDEX_NAME", name.c_str());
    set_field_i4(r, t, "INDEX_TYPE", 0);
    set_field_oid(r, t, "GSTO_NO", create_gstore(uint64_t(1) << 32 | uint32_t(index), 1, 0, 0, 0));
    set_field_str(r, t, "KEYS", keys);
    set_field_bool(r, t, "IS_PRIMARY", primary);
    set_field_bool(r, t, "IS_UNIQUE", primary);
    set_field_bool(r, t, "IS_LOCAL", false);
    set_field_i4(r, t, "PARTI_TYPE", 0);
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
}

// The child's foreign key (PID) -> the parent's (ID), ON DELETE CASCADE.
void add_cascade_fkey() {
    Table* t;
    Record* r = sys_row(t, SYSTAB_CONSTRAINTS);
    set_field_i4(r, t, "TABLE_ID", CHILD);
    set_field_str(r, t, "CONS_NAME", "RCHI_FK");
    set_field_str(r, t, "CONS_TYPE", "F");
    set_field_str(r, t, "DEFINE", "(\"PID\")(\"ID\")");
    set_field_i4(r, t, "REF_TABLE_ID", PARENT);
    set_field_str(r, t, "MATCH_TYPE", "U");
    set_field_str(r, t, "UPDATE_ACTION", "n");
    set_field_str(r, t, "DELETE_ACTION", "c");
    set_field_bool(r, t, "DEFERRABLE", false);
    set_field_bool(r, t, "INITDEFERRED", false);
    set_field_bool(r, t, "ENABLE", true);
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
}

// ID INTEGER and a second column; two hash partitions on ID; a primary index on ID.
void make_table(int id, const char* name, const char* col, const char* type, int scale, bool varying) {
    uint64_t key = uint64_t(1) << 32 | uint32_t(id);
    add_hash2_table_row(id, name, 2, 5);
    Table* t;
    Record* r;
    add_column(id, 0, "ID", "INTEGER", -1, false);
    add_column(id, 1, col, type, scale, varying);
    for (int p = 0; p < 2; p++) {
        uint32_t rows = create_gstore(key, 1, 0, 0, 0);
        std::string pn = "P" + std::to_string(p);
        r = sys_row(t, SYSTAB_PARTIS);
        set_field_i4(r, t, "TABLE_ID", id);
        set_field_i4(r, t, "PARTI_NO", p);
        set_field_str(r, t, "PARTI_NAME", pn.c_str());
        set_field_data(r, t, "GSTO_NOS", &rows, 4);
        set_field_bool(r, t, "ONLINE", true);
        insert_table_row(t, r, 0);
    }
    add_index(id, id + 1, "\"ID\"", true);
    r = sys_row(t, SYSTAB_OBJECTS);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "OBJ_ID", id);
    set_field_str(r, t, "OBJ_NAME", name);
    set_field_i4(r, t, "OBJ_TYPE", 5);
    set_field_bool(r, t, "DROPED", false);
    insert_table_row(t, r, 0);
}

struct RowV {
    ROWID rowid;
    int id;
    int second;        // the child's parent; the parent's NAME length
    std::string name;  // the parent's NAME
};

// Every row of t the current transaction sees.
std::vector<RowV> scan(Table* t, bool child) {
    std::vector<RowV> out;
    for (int k = 0; k < t->parti_num; k++)
        for (uint32_t g = t->gsto_nos[k]; g; g = get_next_gstore(g, nullptr)) {
            Store* s = heap_major_store(g);
            int blk = 0, slot = -1;
            OMVar img{};
            while (next_visible_heap_row(s, blk, slot, &img)) {
                const uint8_t* b = static_cast<const uint8_t*>(var_data(&img));
                int len = int(var_len(&img)) - HEAP_FLAGS_OFF;
                const SRow* sr = reinterpret_cast<const SRow*>(b + HEAP_FLAGS_OFF);
                const uint8_t *d0 = nullptr, *d1 = nullptr;
                int l0 = 0, l1 = 0;
                RowV v{};
                v.rowid = ROWID{uint64_t(g) << 32 | uint64_t(uint16_t(blk)) << 16 | uint16_t(slot), 0};
                if (srow_get_col(sr, len, 0, &d0, &l0) == 1 && l0 == 4) memcpy(&v.id, d0, 4);
                if (srow_get_col(sr, len, 1, &d1, &l1) == 1) {
                    if (child && l1 == 4) memcpy(&v.second, d1, 4);
                    if (!child) v.name.assign(reinterpret_cast<const char*>(d1), size_t(l1));
                }
                out.push_back(v);
                var_clear(&img);
            }
        }
    return out;
}

Record* rec(Table* t, int id, int pid, const std::string* name) {
    Record* r = new_sys_record(t);
    var_set_fixed(&r->cols[0], 4);
    r->cols[0].val.i4 = id;
    if (name) {
        var_set_bytes(&r->cols[1], name->data(), uint32_t(name->size()));
    } else {
        var_set_fixed(&r->cols[1], 4);
        r->cols[1].val.i4 = pid;
    }
    return r;
}

// Row addresses of the entries of one integer key.
std::vector<long long> entries(Index* idx, int key) {
    Record* r = new_sys_record(idx->table);
    int col = idx->cols[0].field_no;
    var_set_fixed(&r->cols[col], 4);
    r->cols[col].val.i4 = key;
    XVector1K<long long> pos;
    int kc[1] = {col};
    get_uk_conflict_rowid(idx, 1, kc, r, pos);
    std::vector<long long> out;
    for (int i = 0; i < pos.size(); i++) out.push_back(pos[i]);
    pos.clear();
    mc_free(r);
    return out;
}

Index* index_of(Table* t, int id) { return get_index(t, id); }

std::string try_key(int index, int key) { return " " + std::to_string(index) + ":" + std::to_string(key); }

// The address a child's new ID was given (the road answers nothing).
ROWID find_row(Index* pk, int id, const std::set<uint64_t>& not_these) {
    for (long long p : entries(pk, id))
        if (!not_these.count(uint64_t(p))) {
            OMVar img{};
            if (read_visible_heap_row(ROWID{uint64_t(p), 0}, &img)) {
                var_clear(&img);
                return ROWID{uint64_t(p), 0};
            }
        }
    return ROWID{ROWID_NONE, 0};
}

void road_run(long n, unsigned seed) {
    bind_own_trans();
    begin_trans(false, false);
    Table* par = open_table(1, PARENT, LOCK_S);
    Table* chi = open_table(1, CHILD, LOCK_S);
    if (!par || !chi) return out("roadrun no tables");
    std::map<int, RowV> parents, children;
    for (RowV& v : scan(par, false)) parents[v.id] = v;
    for (RowV& v : scan(chi, true)) children[v.id] = v;
    commit_trans(nullptr);
    Index* cpk = index_of(chi, CHILD + 1);
    std::mt19937 rng(seed);
    for (long i = 0; i < n; i++) {
        auto np = parents;
        auto nc = children;
        try {
            begin_trans(false, false);
            int op = int(rng() % 4);
            if (parents.size() < 20) op = 0;
            if (op == 0) {
                int pid = 1 + int(rng() % PARENT_KEYS);
                if (np.count(pid)) op = 2;
                else {
                    int kids = 1 + int(rng() % 3);
                    int cids[3];
                    std::string keys = try_key(PARENT + 1, pid);
                    for (int k = 0; k < kids; k++) {
                        cids[k] = 1 + int(rng() % CHILD_KEYS);
                        keys += try_key(CHILD + 1, cids[k]) + try_key(CHILD + 2, pid);
                    }
                    out("rtry%s", keys.c_str());
                    std::string name = "p" + std::to_string(pid);
                    ROWID r = insert_table_row(par, rec(par, pid, 0, &name), 0);
                    np[pid] = RowV{r, pid, 0, name};
                    for (int k = 0; k < kids; k++) {
                        int cid = cids[k];
                        if (nc.count(cid)) continue;
                        ROWID cr = insert_table_row(chi, rec(chi, cid, pid, nullptr), 0);
                        nc[cid] = RowV{cr, cid, pid, ""};
                    }
                }
            }
            if (op == 1 && !nc.empty()) {
                auto it = nc.begin();
                std::advance(it, long(rng() % nc.size()));
                RowV old = it->second;
                int cid = 1 + int(rng() % CHILD_KEYS);
                if (!nc.count(cid)) {
                    // The moved row's new address gets entries under both child indexes.
                    out("rtry%s%s", try_key(CHILD + 1, cid).c_str(), try_key(CHILD + 2, old.second).c_str());
                    Record* nw = new_sys_record(chi);
                    var_set_fixed(&nw->cols[0], 4);
                    nw->cols[0].val.i4 = cid;
                    nw->cols[0].buf_word |= VAR_COL_CHANGED;
                    update_table_row(chi, old.rowid, rec(chi, old.id, old.second, nullptr), nw, true, 0);
                    ROWID moved = find_row(cpk, cid, {});
                    nc.erase(it);
                    nc[cid] = RowV{moved, cid, old.second, ""};
                }
            } else if (op == 2 && !np.empty()) {
                auto it = np.begin();
                std::advance(it, long(rng() % np.size()));
                RowV& p = it->second;
                out("rtry%s", try_key(PARENT + 1, p.id).c_str());  // a longer row may move
                std::string longer = p.name.size() < 19 ? p.name + char('a' + rng() % 26) : "p";
                Record* nw = new_sys_record(par);
                var_set_bytes(&nw->cols[1], longer.data(), uint32_t(longer.size()));
                nw->cols[1].buf_word |= VAR_COL_CHANGED;
                update_table_row(par, p.rowid, rec(par, p.id, 0, &p.name), nw, true, 0);
                p.name = longer;  // the address stays unless it moved: the next life reads it again
                ROWID now = find_row(index_of(par, PARENT + 1), p.id, {});
                if (now.addr != ROWID_NONE) p.rowid = now;
            } else if (op == 3 && !np.empty()) {
                auto it = np.begin();
                std::advance(it, long(rng() % np.size()));
                RowV p = it->second;
                // The foreign key's ON DELETE CASCADE removes the children.
                delete_table_row(par, p.rowid, rec(par, p.id, 0, &p.name), 0);
                np.erase(it);
                for (auto c = nc.begin(); c != nc.end();) {
                    if (c->second.second == p.id) c = nc.erase(c);
                    else ++c;
                }
            }
            commit_trans(nullptr);
            flush_redo_log(0);
            parents.swap(np);
            children.swap(nc);
            out("rdone");
        } catch (const OMEx& e) {
            out("rrolled %d %d %s", e.level, e.number, _curr_thd->err_text);
            rollback_trans(nullptr);
            commit_trans(nullptr);
        }
    }
}

void road_check() {
    bind_own_trans();
    begin_trans(false, false);
    Table* par = open_table(1, PARENT, LOCK_S);
    Table* chi = open_table(1, CHILD, LOCK_S);
    if (!par || !chi) return out("roadcheck no tables");
    std::vector<RowV> ps = scan(par, false), cs = scan(chi, true);
    std::set<int> pids;
    std::map<uint64_t, int> key_at_p, key_at_c, pid_at_c;
    for (RowV& v : ps) {
        pids.insert(v.id);
        key_at_p[v.rowid.addr] = v.id;
    }
    long orphans = 0, missing = 0, stale = 0;
    for (RowV& v : cs) {
        key_at_c[v.rowid.addr] = v.id;
        pid_at_c[v.rowid.addr] = v.second;
        if (!pids.count(v.second)) {
            orphans++;
            out("rorphan %d %d", v.id, v.second);
        }
    }
    struct Ix {
        Index* idx;
        std::map<uint64_t, int>* key_at;
        int keys;
    } ixs[] = {{index_of(par, PARENT + 1), &key_at_p, PARENT_KEYS},
               {index_of(chi, CHILD + 1), &key_at_c, CHILD_KEYS},
               {index_of(chi, CHILD + 2), &pid_at_c, PARENT_KEYS}};
    for (Ix& x : ixs) {
        if (!x.idx) {
            out("roadcheck no index");
            continue;
        }
        std::set<uint64_t> seen;
        for (int k = 1; k <= x.keys; k++)
            for (long long p : entries(x.idx, k)) {
                auto it = x.key_at->find(uint64_t(p));
                // An entry of a row that is gone, or that now holds another key: an
                // insert of a transaction the kill cut off before its commit (entries
                // have no undo; the readers compare the row's key and pass it over).
                if (it == x.key_at->end() || it->second != k) {
                    stale++;
                    out("rstale %d %d %llx", x.idx->index_id, k, (unsigned long long)p);
                } else {
                    seen.insert(uint64_t(p));
                }
            }
        for (auto& [addr, k] : *x.key_at)
            if (!seen.count(addr)) {
                missing++;
                out("rmissing index %d key %d row %llx", x.idx->index_id, k, (unsigned long long)addr);
            }
    }
    commit_trans(nullptr);
    out("roadcheck %zu %zu %ld %ld %ld", ps.size(), cs.size(), orphans, missing, stale);
}

}  // namespace

bool run_road_line(const std::string& op, std::istringstream& in) {
    if (op == "roadmake") {
        bind_own_trans();
        begin_trans(false, false);
        make_table(PARENT, "RPAR", "NAME", "CHAR", 20, true);
        make_table(CHILD, "RCHI", "PID", "INTEGER", -1, false);
        add_index(CHILD, CHILD + 2, "\"PID\"", false);
        add_cascade_fkey();
        commit_trans(nullptr);
        flush_redo_log(0);
        out("roadmake done");
    } else if (op == "roadrun") {
        long n = 0;
        unsigned long seed = 0;
        in >> n >> seed;
        road_run(n, unsigned(seed));
    } else if (op == "roadcheck") {
        road_check();
    } else {
        return false;
    }
    return true;
}
