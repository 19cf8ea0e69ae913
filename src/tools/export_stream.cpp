// export_stream.cpp: the export kinds of BACKUP: the rows of one table, or of every table
// of the current database, that a synchronisation scan finds between two stamps, sent
// straight to the client as result sets, each row marked as present or deleted.
#include <string.h>

#include <string>
#include <vector>

#include "types/seams/catalog_lookups.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "exec/scan/table_scans.h"
#include "net/session_mgr.h"
#include "nodes/analyze_names.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "tools/backup_stmt.h"
#include "types/show_answer.h"
#include "types/value.h"

namespace {

void net_fail() { net_error(); }

void send_u32(DBC* c, uint32_t v) {
    if (dbc_send_u32be(c, v) < 0) net_fail();
}

// A column value: through its type's wire writer when the type has one, else as a
// length and the bytes; NULL as a zero length.
void send_cell(DBC* c, const TType* type, OMVar* v) {
    if (var_is_null(v)) return send_u32(c, 0);
    if (type && type->output) return type->output(v, c);
    if (dbc_send_lv(c, var_data(v), var_len(v)) < 0) net_fail();
}

int64_t cell_i8(const OMVar* v) {
    if (var_is_null(v)) return 0;
    switch (var_len(v)) {
    case 1: return v->val.i1;
    case 2: return v->val.i2;
    case 4: return v->val.i4;
    default: return v->val.i8;
    }
}

// The thread's memory context switched to a fresh one for the scan, put back on every
// way out.
struct ScanMem {
    Thd* thd = _curr_thd;
    MemCtx* prev = thd->cur_mem;
    MemCtx* mem = create_bin_mem(prev, 8192, false);
    ScanMem() { thd->cur_mem = mem; }
    ~ScanMem() {
        thd->cur_mem = prev;
        destroy_mem_ctx(mem);
    }
};

constexpr int EXPORT_BATCH_ROWS = 256;
constexpr size_t EXPORT_BATCH_BYTES = 256 * 1024;

// Rows copied out of the scan's page before any is written. Its cells keep their own
// buffers from batch to batch (in the scan's memory), so a batch allocates only while
// rows grow longer than any before.
struct ExportBatch {
    struct Row {
        bool deleted;
        int64_t pos;
        OMVar* cells;  // one per exported column; unset for a deletion
    };
    int cols;
    int n = 0;         // rows kept in this batch
    size_t bytes = 0;  // value bytes kept in this batch
    Row rows[EXPORT_BATCH_ROWS];
    explicit ExportBatch(int col_num) : cols(col_num) {
        OMVar* all =
            static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(EXPORT_BATCH_ROWS * (cols ? cols : 1))));
        for (int r = 0; r < EXPORT_BATCH_ROWS; r++) rows[r].cells = all + size_t(r) * size_t(cols);
    }
    // row: the scan's outputs, the position first, then the columns.
    void keep(OMVar* row, bool deleted) {
        Row& r = rows[n++];
        r.deleted = deleted;
        r.pos = cell_i8(&row[0]);
        if (deleted) return;
        for (int k = 0; k < cols; k++) {
            OMVar* src = &row[k + 1];
            OMVar* dst = &r.cells[k];
            if (var_is_null(src)) var_set_null(dst);
            else if (src->len_word & VAR_OBJECT) var_assign(src, dst);
            else var_set_bytes(dst, var_data(src), var_len(src));
            bytes += var_len(src);
        }
    }
};

// One table's answer: its column descriptions, then a row message per row found.
void export_open_table(Table* t, int64_t low, int64_t high) {
    Thd* thd = _curr_thd;
    DBC* c = thd->session;
    std::vector<int> cols;
    for (int i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted) cols.push_back(i);
    const char* schema = get_schema_name(thd->db_id, t->hdr.schema_id);
    if (c) {
        send_result_head(c, int(cols.size()) + 2);
        send_result_column(c, "#F1", TYPE_BOOL, -1, 0);
        send_result_column(c, "#F2", TYPE_I8, -1, 0);
        for (int i : cols) {
            // whole, however long the name is after conversion
            std::string col = std::string(schema ? schema : "") + "." + t->hdr.name + "." + t->fields[i].name;
            send_result_column(c, col.c_str(), int(t->fields[i].type->type_id), int32_t(t->fields[i].prec), 0);
        }
    }
    ScanMem m;
    SyncCtl ctl{uint64_t(low), uint64_t(high)};
    TabScan* scan = nullptr;
    int64_t ws_len = 0;
    {
        // the scan's workspace is laid out from 0; the outer counter comes back after
        PlanBuild pb;
        if (t->kind == TAB_HEAP) scan = new (mc_alloc0(m.mem, sizeof(SyncScan))) SyncScan(m.mem, t, ctl);
        else scan = new (mc_alloc0(m.mem, sizeof(ISyncScan))) ISyncScan(m.mem, t, ctl);
        ws_len = pb.done();
    }
    char* ws = static_cast<char*>(mc_alloc0(m.mem, size_t(ws_len > 0 ? ws_len : 8)));
    ExportBatch batch(int(cols.size()));
    scan->init(ws);
    try {
        if (scan->begin(ws)) {
            bool more = true;
            while (more) {
                // Copied out while the scan holds its page, written only once the scan has
                // let the page go: a client that stops reading holds up no writer of it.
                // After the pause the scan goes on from its page's change number and last row.
                batch.n = 0;
                batch.bytes = 0;
                while (batch.n < EXPORT_BATCH_ROWS && batch.bytes < EXPORT_BATCH_BYTES) {
                    if (!scan->next(ws)) {
                        more = false;
                        break;
                    }
                    if (c) batch.keep(scan->state(ws)->row, scan->isdel(ws) != 0);
                }
                scan->pause(ws);
                for (int r = 0; r < batch.n; r++) {
                    const ExportBatch::Row& row = batch.rows[r];
                    send_result_row(c);
                    send_result_bool(c, !row.deleted);
                    send_result_long(c, row.pos);
                    for (size_t k = 0; k < cols.size(); k++) {
                        if (row.deleted) send_u32(c, 0);
                        else send_cell(c, t->fields[cols[k]].type, &row.cells[k]);
                    }
                }
            }
        }
        scan->stop(ws);
    } catch (OMEx&) {
        scan->clean(ws);
        throw;
    }
    scan->clean(ws);
    if (c && c->ops->flush(c) < 0) net_fail();
}

}  // namespace

void export_table(const char* name, int64_t low, int64_t high) {
    Table* t = open_table(_curr_thd->db_id, name, LOCK_IS, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    export_open_table(t, low, high);
}

void export_database(int64_t low, int64_t high) {
    Thd* thd = _curr_thd;
    struct Named {
        int id;
        std::string name;
    };
    std::vector<Named> tables;
    {
        ScanMem m;
        CScan scan(thd->db_id, sys_tables[SYSTAB_TABLES], nullptr, nullptr, false);
        if (scan.begin()) {
            while (scan.next()) {
                const char* schema = get_schema_name(thd->db_id, int(get_field_oid(&scan, "SCHEMA_ID")));
                const char* table = get_field_str(&scan, "TABLE_NAME");
                tables.push_back({int(get_field_oid(&scan, "TABLE_ID")),
                                  quote_name(schema ? schema : "", table ? table : "")});
            }
        }
    }
    // opened by id: a name holding a dot or a quote still finds its own table
    for (const Named& n : tables) {
        Table* t = open_table(thd->db_id, n.id, LOCK_IS);
        if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, n.name.c_str());
        export_open_table(t, low, high);
    }
}
