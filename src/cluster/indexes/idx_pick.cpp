// idx_pick.cpp: the picking of index-build data over pipes. The holder reads every field
// of the request before it sizes anything (counts and lengths bounded), sorts the whole
// result before it writes the first row (so no block stays latched while it waits for
// send credit), and releases the scan, the sort and the vocabulary words on every way out.
#include "cluster/indexes/idx_pick.h"
#include "cluster/indexes/idx_pick_int.h"

#include <string.h>

#include <memory>
#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/index_build/idx_pick_seam.h"
#include "storage/block/row.h"
#include "storage/fulltext/ftidx.h"
#include "storage/fulltext/ftlet.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/word_split.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"
#include "types/lob/lob.h"
#include "types/seams/udt_lookup.h"

SortCmpFn key_cmp(uint32_t id) {
    TType* t = nullptr;
    if (id < uint32_t(SYS_DTYPE_SLOTS)) t = sys_dtypes[id];
    else if (id == uint32_t(TYPE_REFCUR)) t = SysTypeRefCur;
    else if (id >= uint32_t(TYPE_UDT_FIRST) && id <= uint32_t(INT32_MAX)) t = get_udt(int(id));
    if (!t || !t->cmp) {
        char name[16];
        snprintf(name, sizeof name, "%u", id);
        om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, name);
    }
    return t->cmp;
}

namespace {

[[noreturn]] void bad_args() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

// ---- requester

void send_tail(RpcPipe* p, int k, Eval** exprs, Eval* filter, XVector<Tablet>& tablets, int first, int m) {
    // the build's expressions read the table's own columns only: nothing of an outer run
    // to compute, and no work area to compute it in
    for (int i = 0; i <= k; i++) rpc_send_eval(nullptr, p, exprs[i], false);
    rpc_send_eval(nullptr, p, filter, false);
    rpc_send_u32(p, uint32_t(m));
    for (int i = first; i < first + m; i++) rpc_send_u32(p, tablets[i].sto_no);
    rpc_flush(p);
}

// ---- holder

// The expressions and filter of a request (k + 1 expressions, then the filter).
std::vector<Eval*> read_exprs(RpcPipe* p, int k, Eval** filter) {
    if (Thd* t = _curr_thd) t->ws_len = 0;
    std::vector<Eval*> e;
    for (int i = 0; i <= k; i++) e.push_back(rpc_read_eval(p));
    *filter = rpc_read_eval(p);
    return e;
}

std::vector<uint32_t> read_stores(RpcPipe* p) {
    uint32_t m = rpc_read_u32(p);
    if (m > uint32_t(PICK_MAX_STORES)) bad_args();
    std::vector<uint32_t> v(m);
    for (uint32_t i = 0; i < m; i++) v[i] = rpc_read_u32(p);
    return v;
}

void _rpc_pick_idx_data(RpcPipe* p) {
    bind_worker_trans();
    CallCharsetScope cs(rpc_read_u32(p));
    uint32_t k = rpc_read_u32(p);
    if (k < 1 || k > uint32_t(PICK_MAX_KEYS)) bad_args();
    std::vector<SortCmpFn> cmps;
    for (uint32_t i = 0; i < k; i++) cmps.push_back(key_cmp(rpc_read_u32(p)));
    PickSort sort(cmps);
    Eval* filter = nullptr;
    std::vector<Eval*> exprs = read_exprs(p, int(k), &filter);
    std::vector<uint32_t> stores = read_stores(p);
    {
        PickScan scan(exprs, filter);
        for (uint32_t sto : stores) scan.each_row(sto, [&](OMVar* row) { sort.add(row, int(k) + 1); });
    }
    sort.stream(p);
}

// The text of a row's first output: its bytes, or the large object's materialised into
// lob_cell; false when the row contributes nothing (NULL, or a large object without a
// reference).
bool row_text(OMVar* v, bool lob, OMVar* lob_cell, const char** text, int* len) {
    if (var_is_null(v)) return false;
    if (!lob) {
        *text = static_cast<const char*>(var_data(v));
        *len = int(var_len(v));
        return true;
    }
    uint32_t n = 0;
    if (!lob_row_bytes(v, lob_cell, text, &n)) return false;
    *len = int(n);
    return true;
}

void _rpc_pick_ftidx_data(RpcPipe* p) {
    bind_worker_trans();
    CallCharsetScope cs(rpc_read_u32(p));
    uint32_t k = rpc_read_u32(p);
    // every row is the word item and the position: a request of any other shape is refused
    if (k != 1) bad_args();
    const bool lob = rpc_read_u8(p) != 0;
    uint32_t name_len = rpc_read_u32(p);
    if (name_len > uint32_t(PICK_MAX_VOC_NAME)) bad_args();
    std::vector<char> name(name_len + 2, 0);
    if (name_len) rpc_read(p, name.data(), int(name_len));
    VocableTable* voc = name_len ? load_vocable_table(name.data(), false) : nullptr;
    const int split_len = int(rpc_read_u32(p));
    PickSort sort({wi_cmp, SysTypeI8->cmp});
    Eval* filter = nullptr;
    std::vector<Eval*> exprs = read_exprs(p, 1, &filter);
    std::vector<uint32_t> stores = read_stores(p);
    {
        PickScan scan(exprs, filter);
        for (uint32_t sto : stores)
            scan.each_row(sto, [&](OMVar* row) {
                OMVar lob_cell{};
                struct ClearLob {
                    OMVar* c;
                    ~ClearLob() { var_clear(c); }
                } clear_lob{&lob_cell};
                const char* text = nullptr;
                int len = 0;
                if (!row_text(&row[0], lob, &lob_cell, &text, &len) || len <= 0) return;
                // the words as the index itself enters them (upper-cased, counted per
                // upper-cased word, none longer than a tuple holds), so that the build
                // and later changes of the table agree
                Word* words = ft_split_words(voc, split_len, text, len);
                struct FreeWords {
                    Word* w;
                    ~FreeWords() { free_word_list(w); }
                } free_words{words};
                std::vector<uint8_t> item;
                for (Word* w = words; w; w = w->next) {
                    item.resize(4 + size_t(w->length));
                    put_u16le(item.data(), w->count);
                    put_u16le(item.data() + 2, w->length);
                    memcpy(item.data() + 4, w->text, w->length);
                    OMVar cells[2] = {};
                    var_set_bytes(&cells[0], item.data(), uint32_t(item.size()));
                    cells[1] = row[1];
                    sort.add(cells, 2);
                }
            });
    }
    sort.stream(p);
}

// ---- the build's side (exec's seam)

PickPipe* seam_pick_idx(uint16_t node, int k, Eval** exprs, TypeID* key_types, XVector<Tablet>& tablets, int first,
                        int m, Eval* filter) {
    return reinterpret_cast<PickPipe*>(rpc_pick_idx_data(node, k, exprs, key_types, tablets, first, m, filter));
}
PickPipe* seam_pick_ftidx(uint16_t node, int k, Eval** exprs, bool lob, const char* voc, int split_len,
                          XVector<Tablet>& tablets, int first, int m, Eval* filter) {
    return reinterpret_cast<PickPipe*>(
        rpc_pick_ftidx_data(node, k, exprs, lob, voc, split_len, tablets, first, m, filter));
}
void seam_read(PickPipe* p, void* out, int n) { rpc_read(reinterpret_cast<RpcPipe*>(p), out, n); }
void seam_finish(PickPipe* p) { rpc_stop(reinterpret_cast<RpcPipe*>(p)); }
void seam_abort(PickPipe* p) { rpc_abort(reinterpret_cast<RpcPipe*>(p)); }

}  // namespace

RpcPipe* rpc_pick_idx_data(uint16_t node, int k, Eval** exprs, TypeID* key_types, XVector<Tablet>& tablets, int first,
                           int m, Eval* filter) {
    RpcPipe* p = rpc_begin(node, RPC_SVC_PICK_IDX_DATA);
    try {
        rpc_send_u32(p, uint32_t(call_charset_id()));
        rpc_send_u32(p, uint32_t(k));
        for (int i = 0; i < k; i++) rpc_send_u32(p, uint32_t(key_types[i]));
        send_tail(p, k, exprs, filter, tablets, first, m);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    return p;
}

RpcPipe* rpc_pick_ftidx_data(uint16_t node, int k, Eval** exprs, bool lob, const char* voc, int split_len,
                             XVector<Tablet>& tablets, int first, int m, Eval* filter) {
    RpcPipe* p = rpc_begin(node, RPC_SVC_PICK_FTIDX_DATA);
    try {
        rpc_send_u32(p, uint32_t(call_charset_id()));
        rpc_send_u32(p, uint32_t(k));
        rpc_send_u8(p, lob ? 1 : 0);
        const size_t l = voc ? strlen(voc) : 0;
        rpc_send_u32(p, uint32_t(l));
        if (l) rpc_send(p, voc, int(l));
        rpc_send_u32(p, uint32_t(split_len));
        send_tail(p, k, exprs, filter, tablets, first, m);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    return p;
}

void install_idx_pick() {
    rpc_set_service(RPC_SVC_PICK_IDX_DATA, _rpc_pick_idx_data);
    rpc_set_service(RPC_SVC_PICK_FTIDX_DATA, _rpc_pick_ftidx_data);
    static IdxPickOps ops;
    ops = *idx_pick_ops;
    ops.pick_idx_data = seam_pick_idx;
    ops.pick_ftidx_data = seam_pick_ftidx;
    ops.read = seam_read;
    ops.finish = seam_finish;
    ops.abort = seam_abort;
    idx_pick_ops = &ops;
}
