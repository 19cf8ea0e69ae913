// ddl_cmds.cpp: the index-build commands of sv_storage_driver, for the CREATE INDEX crash
// test: a hash-partitioned table filled with rows, a unique index built over them by
// create_index in one transaction, and what a later life finds of table and index.
//   ddlfill ID N    one committed transaction: the catalog rows of table TAB<ID> (ID
//                   INTEGER, NAME VARCHAR(20); two hash partitions on ID, each with its
//                   store) and rows ID 1..N             -> DRV ddlfill done N
//   ddlindex ID     CREATE UNIQUE INDEX IX<ID> ON TAB<ID>(ID) in a transaction, committed
//                   and its redo flushed                  -> DRV ddlindex done ID
//   ddlcheck ID     in a new transaction: the index rows of the table in SYS_INDEXES, its
//                   descriptor's indexes (each valid and ready or not, with the live entries
//                   of a B-tree check) and the global stores in use under the table's key
//                   -> DRV ddlcheck ID rows R indexes K stores S, then DRV ddlidx NAME V R E
#include "ddl_cmds.h"

#include <string>

#include "cata_cmds.h"
#include "catalog/systables/cscan.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "driver_out.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "stmt/tables/ddl_index.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/txn_init.h"
#include "txn/trans.h"
#include "types/composite/composite.h"

namespace {

constexpr int DB = 1;

uint64_t key_of(int id) { return uint64_t(DB) << 32 | uint32_t(id); }

void fill(int id, int n) {
    std::string name = "TAB" + std::to_string(id);
    add_hash2_table_row(id, name.c_str(), 2, 10);
    add_column(id, 0, "ID", "INTEGER", -1, false);
    add_column(id, 1, "NAME", "CHAR", 20, true);
    for (int p = 0; p < 2; p++) add_parti_row(id, p, create_gstore(key_of(id), 1, 0, 0, 0));
    add_table_obj_row(id, name.c_str());
    Table* tab = open_table(DB, id, LOCK_NONE);
    if (!tab) {
        out("ddlfill none");
        return;
    }
    for (int i = 1; i <= n; i++) {
        Record* row = new_sys_record(tab);
        var_set_fixed(&row->cols[0], 4);
        row->cols[0].val.i4 = i;
        std::string v = "r" + std::to_string(i);
        var_set_bytes(&row->cols[1], v.data(), uint32_t(v.size()));
        insert_table_row(tab, row, 0);
    }
}

void make_index(int id) {
    std::string tname = "TAB" + std::to_string(id), iname = "IX" + std::to_string(id);
    auto* s = makeNode(IndexStmt, T_IndexStmt);
    s->name = mc_strdup(curr_mem(), iname.c_str());
    s->table = mc_strdup(curr_mem(), tname.c_str());
    s->index_type = mc_strdup(curr_mem(), "DEFAULT");
    s->parti_scope = -1;
    s->unique = 1;
    auto* e = makeNode(IndexElem, T_IndexElem);
    e->name = mc_strdup(curr_mem(), "ID");
    s->elems = mc_lappend(curr_mem(), nullptr, e);
    (void)create_index(s, true);
}

int stores_of(int id) {
    int n = 0;
    for (int g = 1; g <= gstore_group_num(); g++)
        for (int i = 0; i < gstore_batch_num(g) * int(GSTO_BATCH_RECS); i++) {
            GStore* r = cache_get_gstore(g, i);
            if (r && gsto_in_use(*r) && gsto_key(*r) == key_of(id)) n++;
        }
    return n;
}

void check(int id) {
    OMVar k{};
    var_set_fixed(&k, 4);
    k.val.i4 = id;
    CScan s(DB, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &k, false);
    int rows = s.begin() ? s.row_count() : 0;
    Table* t = open_table(DB, id, LOCK_S);
    int k_num = t ? length(t->indexes) : -1;
    out("ddlcheck %d rows %d indexes %d stores %d", id, rows, k_num, stores_of(id));
    if (!t) return;
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        IndexCheckResult r = check_index(idx);
        out("ddlidx %s %d %d %lld %d", idx->name, idx->valid ? 1 : 0, idx->ready ? 1 : 0, r.rows, r.order_errors);
    }
}

}  // namespace

bool run_ddl_line(const std::string& op, std::istringstream& in) {
    if (op != "ddlfill" && op != "ddlindex" && op != "ddlcheck") return false;
    int id = 0, n = 0;
    in >> id >> n;
    Thd* thd = _curr_thd;
    thd->db_id = DB;
    thd->schema_id = 1;
    thd->user_id = 1;
    bind_own_trans();
    begin_trans(false, false);
    if (op == "ddlfill") fill(id, n);
    else if (op == "ddlindex") make_index(id);
    else check(id);
    commit_trans(nullptr);
    flush_redo_log(0);
    if (op == "ddlfill") out("ddlfill done %d", n);
    else if (op == "ddlindex") out("ddlindex done %d", id);
    return true;
}
