// vt_scan.cpp: VTScan, the scan of a virtual system table: the rows its row maker makes
// (kept from the first begin to stop), or for the cluster-wide tables the rows of every
// live node in ascending node id, read through the remote virtual-table scan. Rows from a
// node are checked against their length and the output count before they are unpacked.
#include <string.h>

#include "catalog/systables/file_table.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/leaf/leaf_scans.h"
#include "exec/op_util.h"
#include "storage/block/row.h"
#include "storage/table/table.h"
#include "storage/table/vtab_rows.h"

struct VTScan::State {
    ScanState h;
    uint64_t fetch_count;
    uint8_t ended;
    uint8_t made;          // the rows vector holds this execution's rows
    XVector<SRow*> rows;   // local mode: the row maker's rows
    int32_t cur;           // local mode: current row index, -1 before the first
    int32_t node;          // gathering: the node being read
    VtabPipe* pipe;        // gathering: the open remote scan, or null
    OMVar recv;            // gathering: the last row received (own buffer)
};

VTScan::State* VTScan::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

namespace {
// The cluster installs its remote virtual-table scan at start; without it (unit tests of
// the executor) gathering from other nodes is refused.
void refuse_pipe() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const VtabPipeOps vtab_pipe_ops_default = {
    [](char*, uint16_t, int32_t, int32_t, int16_t, Eval**, Eval*) -> VtabPipe* {
        refuse_pipe();
        return nullptr;
    },
    [](VtabPipe*, void*, int) { refuse_pipe(); },
    [](VtabPipe*) {},
    [](VtabPipe*) {},
};
const VtabPipeOps* vtab_pipe_ops = &vtab_pipe_ops_default;

VTScan::VTScan(MemCtx*, Table* t, Eval** outputs, int output_count, Eval* filter, uint16_t step, uint8_t in_slot)
    : Scan(TAG_VT_SCAN, output_count, int(sizeof(State)), in_slot), table(t), internal(0) {
    targets = outputs;
    filter2 = filter;
    node_no = step;
}

VTScan::VTScan(Table* t, Eval** outputs, int output_count, Eval* filter)
    : Scan(TAG_VT_SCAN, output_count, int(sizeof(State)), 0), table(t), internal(1) {
    targets = outputs;
    filter2 = filter;
}

bool VTScan::gathering() const { return !internal && table->hdr.obj_id >= VTAB_GATHER_MIN_ID; }

int VTScan::file_kind() const {
    return table->kind == TAB_FILE ? static_cast<const FileTable*>(table)->file_format : VTAB_KIND_VIRTUAL;
}

void VTScan::init(char* ws) {
    scan_init_state(this, ws, int(sizeof(State)));
    st(ws)->cur = -1;
}

// Opens the remote scan on the first live node above from_node; false when none is left.
bool VTScan::open_node(char* ws, int from_node) {
    State* s = st(ws);
    for (int n = from_node + 1; n <= max_node_num && n <= CLU_MAX_NODES; n++) {
        if (clu_nodes[n].state != NODE_STATE_ALIVE) continue;
        s->node = n;
        s->pipe = vtab_pipe_ops->open(ws, uint16_t(n), table->hdr.obj_id, file_kind(), int16_t(col_num), targets,
                                      filter2);
        return true;
    }
    return false;
}

int VTScan::begin(char* ws) {
    State* s = st(ws);
    s->fetch_count = 0;
    s->ended = 0;
    if (op_const_not_true(filter2, ws)) {
        s->ended = 1;
        return 0;
    }
    if (gathering()) {
        if (s->pipe) return 1;
        if (!open_node(ws, 0)) {
            s->ended = 1;
            return 0;
        }
        return 1;
    }
    if (!s->made) {
        make_vtab_rows(curr_mem(), table->hdr.obj_id, s->rows);
        s->made = 1;
    }
    s->cur = -1;
    return s->rows.size() > 0;
}

namespace {
// An object a cell owns is freed with it; a cell that only views one leaves it alone.
void release_cells(OMVar* cells, int n) {
    for (int i = 0; i < n; i++) var_clear(&cells[i]);
}
}  // namespace

int VTScan::next(char* ws) {
    State* s = st(ws);
    if (s->ended) return op_end(this, ws);
    s->fetch_count++;
    if (gathering()) {
        for (;;) {
            uint8_t b[2];
            vtab_pipe_ops->read(s->pipe, b, 2);
            const int len = get_u16le(b);
            if (len == 0) {
                VtabPipe* p = s->pipe;
                s->pipe = nullptr;
                vtab_pipe_ops->finish(p);
                if (!open_node(ws, s->node)) {
                    s->ended = 1;
                    return op_end(this, ws);
                }
                continue;
            }
            uint8_t* d;
            if (len <= 8) {
                var_clear(&s->recv);
                var_set_fixed(&s->recv, uint32_t(len));
                d = s->recv.val.b;
            } else {
                d = static_cast<uint8_t*>(var_reserve(&s->recv, uint32_t(len)));
                s->recv.val.ptr = d;
                s->recv.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(len);
            }
            vtab_pipe_ops->read(s->pipe, d, len);
            // A row from another node is checked whole before any cell is filled.
            const SRow* row = reinterpret_cast<const SRow*>(d);
            if (srow_check(row, len) != 0 || srow_col_count(row, len) != col_num)
                om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            OMVar* out = s->h.row;
            release_cells(out, col_num);
            for (int i = 0; i < col_num; i++) {
                const uint8_t* v = nullptr;
                int l = 0;
                if (srow_get_col(row, len, i, &v, &l) <= 0) continue;
                if (l <= 8) {
                    var_set_bytes(&out[i], v, uint32_t(l));
                } else {
                    out[i].val.ptr = const_cast<uint8_t*>(v);
                    out[i].len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(l);
                }
            }
            return 1;
        }
    }
    if (s->cur >= s->rows.size() - 1) return op_end(this, ws);
    op_check_kill(this, ws);
    Thd* t = _curr_thd;
    SRow* saved = t->cur_srow;
    struct Put {
        Thd* t;
        SRow* r;
        ~Put() { t->cur_srow = r; }
    } put{t, saved};
    while (++s->cur < s->rows.size()) {
        t->cur_srow = s->rows[s->cur];
        if (filter2 && !op_cond_true(filter2, ws)) continue;
        eval_targets(ws);
        return 1;
    }
    s->ended = 1;
    return op_end(this, ws);
}

void VTScan::stop(char* ws) {
    State* s = st(ws);
    if (VtabPipe* p = s->pipe) {
        s->pipe = nullptr;
        if (s->ended) {
            try {
                vtab_pipe_ops->finish(p);
            } catch (OMEx&) {
                // Closing is best effort once the rows are read; the pipe is given up.
                vtab_pipe_ops->abort(p);
            }
        } else {
            vtab_pipe_ops->abort(p);
        }
    }
    for (int i = 0; i < s->rows.size(); i++) mc_free(s->rows[i]);
    s->rows.clear();
    s->made = 0;
    s->cur = -1;
}

void VTScan::clean(char* ws) {
    State* s = st(ws);
    var_clear(&s->recv);
    scan_free_row(this, ws);
}

int VTScan::run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
                int route_kind, int key_num, Eval** keys, XList* started, XList* second) {
    int made = 0;
    auto create = [&](int node) {
        int k = leaf_ej_calls->rpc_cre_vtscan_ej(ws, uint16_t(node), query_id, node_no, uint16_t(parent_step), para,
                                                 uint8_t(route_kind), pe_num, pe_list, target_pe, key_num, keys,
                                                 col_num, targets, filter2, table->hdr.obj_id, file_kind());
        for (int i = 0; i < k; i++) {
            eje_append(started, PE{int16_t(node), 0}, node_no);
            eje_append(second, PE{int16_t(node), 0}, node_no);
        }
        made += k;
    };
    if (table->hdr.obj_id >= VTAB_GATHER_MIN_ID) {
        for (int n = 1; n <= max_node_num && n <= CLU_MAX_NODES; n++)
            if (clu_nodes[n].state == NODE_STATE_ALIVE) create(n);
    } else {
        create(my_node_id);
    }
    return made;
}
