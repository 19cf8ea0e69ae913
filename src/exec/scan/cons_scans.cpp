// cons_scans.cpp: what the constraint code of table storage asks of the executor: the
// child scans of foreign keys (the internal sequential form with a filter, and a keyed
// B-tree index form) and the run of a trigger's body. Installed by init_exec_seams.
#include <new>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_read.h"
#include "exec/expr/proc_call.h"
#include "exec/scan/table_scans.h"
#include "storage/btree/btidx.h"
#include "storage/table/table_cons.h"

namespace {

// The scans live in the parent table's memory with the constraint entry; their state is
// in each use's workspace, so one scan serves every thread.
Scan* fk_seq_scan(MemCtx* mem, Table* table, Eval** targets, int n, Eval* filter) {
    void* at = mc_alloc0(mem, sizeof(SeqScan));
    auto* s = new (at) SeqScan(mem, table, targets, n, filter, nullptr, false, false);
    // A cascade must reach the children the same statement stored, or they would be left
    // without their parent.
    s->useq.sees_own_rows = 1;
    s->uiot.sees_own_rows = 1;
    return s;
}

// The children of one parent key through an index whose leading columns are foreign-key
// columns: every begin evaluates the key (the old parent values, read from the thread's
// old row) and positions the scan on the entries equal to it; the filter (the whole
// foreign-key condition) keeps the fetched rows whose other key columns match too. Rows
// are read by position one at a time, holding no latch between them, so the caller may
// change each child as it comes.
class FkIdxScan : public BtIdxScan {
public:
    FkIdxScan(MemCtx* mem, Index* idx, Eval** targets, int n, Eval** key, int key_num, Eval* filter)
        : BtIdxScan(mem, idx, targets, n, nullptr, nullptr, 0, nullptr, filter, nullptr, false, false),
          key_(key),
          key_num_(key_num) {}
    int begin(char* ws) override {
        auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(key_num_))));
        struct Free {
            Key* k;
            ~Free() {
                for (int i = 0; i < k->col_num; i++) var_clear(&k->cols[i].val);
                mc_free(k);
            }
        } done{k};
        for (int i = 0; i < key_num_; i++) {
            k->cols[i].type_id = index->cols[i].type_id;
            compute_expr(key_[i], &k->cols[i].val, ws);
            k->col_num = i + 1;
        }
        XVector<Key*> keys;
        keys.append(k);
        int r = BtIdxScan::begin(ws, keys);
        keys.clear();
        return r;
    }
    int next(char* ws) override {
        if (!BtIdxScan::next(ws)) return 0;
        SetROWID(&state(ws)->row[0], row_id(ws));  // output 0 is the child row's address
        return 1;
    }

private:
    Eval** key_;
    int key_num_;
};

Scan* fk_idx_scan(MemCtx* mem, Index* idx, Eval** targets, int n, Eval** key, int key_num, Eval* filter) {
    void* at = mc_alloc0(mem, sizeof(FkIdxScan));
    auto* s = new (at) FkIdxScan(mem, idx, targets, n, key, key_num, filter);
    s->sees_own_rows();
    return s;
}

void run_proc(Procedure* proc) { call_user_func(proc, nullptr, 0); }

void close_cursors() { proc_call_ops->close_proc_cursors(_curr_thd ? _curr_thd->session : nullptr); }

}  // namespace

const ConsExecOps cons_exec_ops_exec = {run_proc, close_cursors, fk_seq_scan, fk_idx_scan};
