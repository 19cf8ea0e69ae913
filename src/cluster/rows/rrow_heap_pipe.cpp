// rrow_heap_pipe.cpp: the heap row pipe services (44, 46 to 52) and their senders. A
// service reads its request field by field; every count, length and position from the
// stream is checked before it sizes a buffer or reaches a store. Values cross in the
// pipe value form (pipe_values.h); no pointer of one node is ever used on another.
#include "cluster/rows/rrow_heap_pipe.h"

#include <string.h>

#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/pipe_values.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/sort/rowpos.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans_hdr.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// 0x44: its value 4 (HEAP_F_LOCAL) takes the row into this copy whatever its state and
// ships no replica sync: the import streams every batch to each copy itself
constexpr int IMPORT_FLAGS = 68;
constexpr int IMPORT_BUF = 65536;  // one row of a batch, reused

[[noreturn]] void bad_args() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

// The row's bytes on a pipe: exactly its length from its own header.
int row_len(const Row* row) {
    int len = heap_tup_len(row->bytes, HEAP_TUP_MAX);
    if (len == ROW_CORRUPT) bad_args();
    return len;
}

// Reads a row of n bytes into buf (room for n + 8) and zeroes the 8 spare bytes after it;
// its own header must give exactly n bytes.
Row* read_row(RpcPipe* p, uint8_t* buf, int n) {
    rpc_read(p, buf, n);
    memset(buf + n, 0, ROW_SPARE);
    Row* row = reinterpret_cast<Row*>(buf);
    if (n < HEAP_ROW_HEAD + 2 || heap_row_len(row, n) != n) bad_args();
    return row;
}

short read_blk(RpcPipe* p) {
    short blk = short(rpc_read_u16(p));
    if (blk < 0 || blk >= heap_blks_per_chunk()) bad_args();
    return blk;
}

struct MemGuard {
    void* p;
    ~MemGuard() {
        if (p) mc_free(p);
    }
};

struct CellGuard {
    OMVar* v;
    ~CellGuard() { var_clear(v); }
};

// ---- sender side

// Opens the pipe for a row of sto and writes the transaction part, store, block, slot.
RpcPipe* row_pipe(uint16_t node, int svc, uint32_t sto, short blk, short slot) {
    RpcPipe* p = rpc_begin(node, svc);
    rrow_pipe_put_trans(p);
    rpc_send_u32(p, sto);
    rpc_send_u16(p, uint16_t(blk));
    rpc_send_u16(p, uint16_t(slot));
    return p;
}

void copy_row(uint16_t node, int svc, uint32_t sto, short blk, short slot, OMVar* out) {
    RpcPipe* p = row_pipe(node, svc, sto, blk, slot);
    rpc_flush(p);
    pipe_get_value(p, out);
    rpc_stop(p);
}

// ---- serving side

void put_rowid(RpcPipe* p, const ROWID& id) {
    rpc_send_u64(p, id.addr);
    rpc_send_u64(p, id.rec_id);
}

void _rpc_import_rows(RpcPipe* p) {
    bind_worker_trans();
    uint32_t sto = rpc_read_u32(p);
    Store* s = rrow_get_store(sto);
    int pct = int(rpc_read_u32(p));
    uint64_t res = STORE_LOCK_CLASS | sto;
    lock(res, LOCK_IX, -1);
    auto* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), IMPORT_BUF + ROW_SPARE));
    MemGuard g{buf};
    uint32_t count = 0, bytes = 0;
    for (;;) {
        int n = rpc_read_u16(p);
        if (n == 0) break;
        Row* row = read_row(p, buf, n);
        ROWID id{};
        if (import_heap_row(s, row, pct, id, IMPORT_FLAGS) != 0) {
            // the copy takes no more of this batch: the rest is read and dropped
            while ((n = rpc_read_u16(p)) != 0) rpc_read(p, buf, n);
            break;
        }
        count++;
        bytes += uint32_t(n);
    }
    unlock(res, LOCK_IX);
    rpc_send_u32(p, count);
    rpc_send_u32(p, bytes);
    rpc_flush(p);
}

// The row part of a request after the transaction part: store, block, slot.
struct RowAt {
    uint32_t sto;
    short blk, slot;
};
RowAt read_row_at(RpcPipe* p) {
    bind_worker_trans();
    rrow_pipe_touch_trans(p);
    RowAt r;
    r.sto = rpc_read_u32(p);
    r.blk = read_blk(p);
    r.slot = short(rpc_read_u16(p));
    return r;
}

template <void (*Copy)(Store*, short, short, OMVar*)>
void serve_copy(RpcPipe* p) {
    RowAt at = read_row_at(p);
    Store* s = rrow_get_store(at.sto);
    OMVar cell{};
    CellGuard g{&cell};
    Copy(s, at.blk, at.slot, &cell);
    pipe_put_value(p, &cell);
}

void copy_ai(Store* s, short blk, short slot, OMVar* out) { copy_ai_row(s, blk, slot, out); }

void _rpc_copy_heap_bi(RpcPipe* p) {
    RowAt at = read_row_at(p);
    Store* s = rrow_get_store(at.sto);
    OMVar cell{};
    CellGuard g{&cell};
    {
        // a block that cannot be read is reported as this copy's error (ERR_BLK_ERROR at level 7)
        Buffer* buf = heap_lock_blk(s, at.blk, BUF_LATCH_S);
        struct Latch {
            Buffer* b;
            ~Latch() { unlock_buff(b, 2, false); }
        } latch{buf};
        copy_bi_row(s, buf, at.slot, &cell);
    }
    pipe_put_value(p, &cell);
}

void _rpc_insert_heap_row(RpcPipe* p) {
    bind_worker_trans();
    rrow_pipe_touch_trans(p);
    uint32_t sto = rpc_read_u32(p);
    uint32_t L = rpc_read_u32(p);
    // no heap tuple is longer; checked before the buffer is taken
    if (L > uint32_t(HEAP_TUP_MAX)) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    auto* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), L + ROW_SPARE));
    MemGuard g{buf};
    Row* row = read_row(p, buf, int(L));
    int pct = rpc_read_u16(p);
    int flags = rpc_read_u16(p);
    Store* s = rrow_get_store(sto);
    ROWID id{};
    int rc = insert_heap_row(s, row, pct, id, flags);
    rrow_pipe_put_node_lists(p);
    put_rowid(p, id);
    rpc_send_u32(p, uint32_t(rc));
}

void _rpc_update_heap_row(RpcPipe* p) {
    RowAt at = read_row_at(p);
    int flags = rpc_read_u16(p);
    int c = rpc_read_u16(p), k = rpc_read_u16(p);
    if (c > INT16_MAX || k > c) bad_args();
    auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(c)));
    rec->kind = RECORD_KIND;
    rec->n_cols = int16_t(c);
    struct Free {
        Record* r;
        ~Free() {
            for (int i = 0; i < r->n_cols; i++) var_clear(&r->cols[i]);
            mc_free(r);
        }
    } f{rec};
    for (int i = 0; i < k; i++) {
        int col = rpc_read_u16(p);
        int is_null = rpc_read_u8(p);
        if (col >= c || is_null > 1) bad_args();
        OMVar* v = &rec->cols[col];
        if (is_null) {
            uint32_t bits = rpc_read_u16(p);
            v->len_word = bits;
            v->val.i8 = 0;
        } else {
            pipe_get_value(p, v);
        }
        v->buf_word |= VAR_COL_CHANGED;
    }
    Store* s = rrow_get_store(at.sto);
    int rc = update_heap_row(s, at.blk, at.slot, rec, flags);
    rrow_pipe_put_node_lists(p);
    rpc_send_u32(p, uint32_t(rc));
}

void _rpc_copy_delete_heap_row(RpcPipe* p) {
    RowAt at = read_row_at(p);
    int flags = rpc_read_u16(p);
    Store* s = rrow_get_store(at.sto);
    OMVar cell{};
    CellGuard g{&cell};
    copy_ai_row(s, at.blk, at.slot, &cell);
    int rc = delete_heap_row(s, at.blk, at.slot, flags);
    rrow_pipe_put_node_lists(p);
    pipe_put_value(p, &cell);
    rpc_send_u32(p, uint32_t(rc));
}

void _rpc_rebuild_heap(RpcPipe* p) {
    bind_worker_trans();
    uint32_t c = rpc_read_u32(p);
    if (c > uint32_t(INT16_MAX)) bad_args();  // a record holds at most that many cells
    auto* exprs = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (c + 1)));
    MemGuard ge{exprs};
    auto* lens = static_cast<int*>(mc_alloc0(curr_mem(), sizeof(int) * (c + 1)));
    MemGuard gl{lens};
    for (uint32_t i = 0; i < c; i++) {
        exprs[i] = rpc_read_eval(p);
        lens[i] = int(rpc_read_u32(p));
    }
    // store numbers are kept only as they arrive, so a count alone sizes nothing
    uint32_t m = rpc_read_u32(p);
    std::vector<uint32_t> stos;
    for (uint32_t j = 0; j < m; j++) stos.push_back(rpc_read_u32(p));
    for (uint32_t sto : stos) {
        Store* s = sto && !store_is_tmp_no(sto) ? get_store(sto) : nullptr;
        if (s) rebuild_heap(s, exprs, lens, int(c));
    }
}

}  // namespace

RpcPipe* rpc_import_rows_begin(uint16_t node, uint32_t sto, uint32_t pct_free) {
    RpcPipe* p = rpc_begin(node, RPC_SVC_IMPORT_ROWS);
    rpc_send_u32(p, sto);
    rpc_send_u32(p, pct_free);
    return p;
}

void rpc_import_rows_send(RpcPipe* p, const Row* row) {
    int n = row_len(row);
    if (n > 65535) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    rpc_send_u16(p, uint16_t(n));
    rpc_send(p, row->bytes, n);
}

void rpc_import_rows_end(RpcPipe* p, uint32_t& rows, uint32_t& bytes) {
    rpc_import_rows_finish(p);
    rpc_import_rows_answer(p, rows, bytes);
    rpc_stop(p);
}

void rpc_import_rows_finish(RpcPipe* p) {
    rpc_send_u16(p, 0);
    rpc_flush(p);
}

void rpc_import_rows_answer(RpcPipe* p, uint32_t& rows, uint32_t& bytes) {
    rows = rpc_read_u32(p);
    bytes = rpc_read_u32(p);
}

void rpc_copy_heap_vi(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out) {
    copy_row(node, RPC_SVC_COPY_HEAP_VI, sto, blk, slot, out);
}

void rpc_copy_heap_ai(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out) {
    copy_row(node, RPC_SVC_COPY_HEAP_AI, sto, blk, slot, out);
}

void rpc_copy_heap_bi(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out) {
    copy_row(node, RPC_SVC_COPY_HEAP_BI, sto, blk, slot, out);
}

int rpc_insert_heap_row(uint16_t node, uint32_t sto, Row* row, int pct_free, ROWID& rowid, int flags) {
    int L = row_len(row);
    RpcPipe* p = rpc_begin(node, RPC_SVC_INSERT_HEAP_ROW);
    rrow_pipe_put_trans(p);
    rpc_send_u32(p, sto);
    rpc_send_u32(p, uint32_t(L));
    rpc_send(p, row->bytes, L);
    rpc_send_u16(p, uint16_t(pct_free));
    rpc_send_u16(p, uint16_t(flags));
    rpc_flush(p);
    rrow_pipe_read_node_lists(p);
    rowid.addr = rpc_read_u64(p);
    rowid.rec_id = rpc_read_u64(p);
    int rc = int(rpc_read_u32(p));
    rpc_stop(p);
    return rc;
}

int rpc_update_heap_row(uint16_t node, uint32_t sto, short blk, short slot, Record* rec, int flags) {
    int c = rec->n_cols, k = 0;
    for (int i = 0; i < c; i++) {
        const OMVar* v = &rec->cols[i];
        if (!(v->buf_word & VAR_COL_CHANGED)) continue;
        // a composite, or an inline cell past its 8-byte slot: refused before anything is sent
        if (!var_is_null(v) && ((v->len_word & VAR_OBJECT) || (!(v->len_word & VAR_INDIRECT) && var_len(v) > 8)))
            bad_args();
        k++;
    }
    RpcPipe* p = row_pipe(node, RPC_SVC_UPDATE_HEAP_ROW, sto, blk, slot);
    rpc_send_u16(p, uint16_t(flags));
    rpc_send_u16(p, uint16_t(c));
    rpc_send_u16(p, uint16_t(k));
    for (int i = 0; i < c; i++) {
        const OMVar* v = &rec->cols[i];
        if (!(v->buf_word & VAR_COL_CHANGED)) continue;
        rpc_send_u16(p, uint16_t(i));
        if (var_is_null(v)) {
            rpc_send_u8(p, 1);
            rpc_send_u16(p, uint16_t(v->len_word & 0xFFFF));
        } else {
            rpc_send_u8(p, 0);
            pipe_put_value(p, v);
        }
    }
    rpc_flush(p);
    rrow_pipe_read_node_lists(p);
    int rc = int(rpc_read_u32(p));
    rpc_stop(p);
    return rc;
}

int rpc_copy_delete_heap_row(uint16_t node, uint32_t sto, short blk, short slot, OMVar* image, int flags) {
    RpcPipe* p = row_pipe(node, RPC_SVC_COPY_DELETE_HEAP_ROW, sto, blk, slot);
    rpc_send_u16(p, uint16_t(flags));
    rpc_flush(p);
    rrow_pipe_read_node_lists(p);
    pipe_get_value(p, image);
    int rc = int(rpc_read_u32(p));
    rpc_stop(p);
    return rc;
}

RpcPipe* rpc_rebuild_heap(uint16_t node, int c, Eval** exprs, int* lengths, XVector<Tablet>& tablets, int first,
                          int m) {
    if (c < 0 || first < 0 || m < 0 || first + m > tablets.size()) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    RpcPipe* p;
    try {
        p = rpc_begin(node, RPC_SVC_REBUILD_HEAP);
    } catch (OMEx&) {
        Thd* t = _curr_thd;
        if (t && t->err_level > ERR_LVL_ERROR) throw;
        clear_error_slot();
        return nullptr;
    }
    rpc_send_u32(p, uint32_t(c));
    for (int i = 0; i < c; i++) {
        // the expressions read the row being rebuilt there: nothing is resolved here
        rpc_send_eval(nullptr, p, exprs[i], false);
        rpc_send_u32(p, uint32_t(lengths ? lengths[i] : 0));
    }
    rpc_send_u32(p, uint32_t(m));
    for (int j = first; j < first + m; j++) rpc_send_u32(p, tablets[j].sto_no);
    rpc_flush(p);
    return p;
}

void install_rrow_heap_pipe() {
    rpc_set_service(RPC_SVC_IMPORT_ROWS, _rpc_import_rows);
    rpc_set_service(RPC_SVC_COPY_HEAP_VI, serve_copy<copy_vi_row>);
    rpc_set_service(RPC_SVC_COPY_HEAP_AI, serve_copy<copy_ai>);
    rpc_set_service(RPC_SVC_COPY_HEAP_BI, _rpc_copy_heap_bi);
    rpc_set_service(RPC_SVC_INSERT_HEAP_ROW, _rpc_insert_heap_row);
    rpc_set_service(RPC_SVC_UPDATE_HEAP_ROW, _rpc_update_heap_row);
    rpc_set_service(RPC_SVC_COPY_DELETE_HEAP_ROW, _rpc_copy_delete_heap_row);
    rpc_set_service(RPC_SVC_REBUILD_HEAP, _rpc_rebuild_heap);
}
