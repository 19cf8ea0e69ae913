// uscan_remote.cpp: the pipe streams of the update scans: the requester reading rows of a
// copy held by another node, and the serving side that runs the same scan over its own
// store and streams the rows back. Every integer on the pipe is in host order; a row is a
// u16 length and a packed row of the outputs (for a scan without outputs, the row's image
// and its block and slot), and a u16 0 ends the stream.
#include <string.h>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/block/row.h"
#include "storage/heap/heap.h"
#include "storage/scan/uscan_steps.h"

// --- requester

UScanReq us_request(const UScan* s, const UScanState* st, int service, char* ws) {
    UScanReq r{};
    r.service = service;
    r.ws = ws;
    r.sto_no = st->sto_no;
    r.count = int16_t(s->col_num);
    r.outputs = s->targets;
    r.filter = s->filter2;
    r.stmt_cmd = st->has_trans ? st->from_cmd : USCAN_NO_CMD;
    return r;
}

bool us_remote_begin(UScanState* st, const UScanReq& req, bool status, uint32_t* gsto) {
    st->pipe = uscan_ops->open_pipe(st->node_id, req);
    if (!status) return true;
    uint8_t ok = 0;
    uscan_ops->read(st->pipe, &ok, 1);
    if (ok == 1) return true;
    uint8_t b[4];
    if (gsto) {
        uscan_ops->read(st->pipe, b, 4);
        *gsto = get_u32le(b);
    }
    uscan_ops->read(st->pipe, b, 4);
    st->err_code = int32_t(get_u32le(b));
    UScanPipe* p = st->pipe;
    st->pipe = nullptr;
    uscan_ops->finish(p);
    st->h.at_end = 1;
    return false;
}

bool us_remote_row(UScanState* st) {
    uint8_t b[2];
    uscan_ops->read(st->pipe, b, 2);
    const int n = get_u16le(b);
    if (n == 0) {
        st->h.at_end = 1;
        return false;
    }
    uint8_t* d;
    if (n <= 8) {
        var_clear(&st->row_copy);
        var_set_fixed(&st->row_copy, uint32_t(n));
        d = st->row_copy.val.b;
    } else {
        // The cell's own buffer, grown to twice the length when too small.
        d = static_cast<uint8_t*>(var_reserve(&st->row_copy, uint32_t(n)));
        st->row_copy.val.ptr = d;
        st->row_copy.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(n);
    }
    uscan_ops->read(st->pipe, d, n);
    st->row = d;
    st->row_len = n;
    return true;
}

void us_remote_outputs(UScan* s, char* ws) {
    UScanState* st = s->us(ws);
    // A scan without outputs reads row images: the serving node sent the whole image
    // (an index-organised row as the let holds it).
    if (s->col_num == 0) {
        const bool iot_row = s->tag == TAG_UIOT_SCAN || s->tag == TAG_UIOTI_SCAN || s->tag == TAG_UISYNC_SCAN;
        if (iot_row ? st->row_len < IOT_ROW_HEAD + 1
                    : st->row_len < HEAP_ROW_HEAD + 1 || tup_compressed(st->row) ||
                          heap_tup_len(st->row, st->row_len) != st->row_len)
            om_raise(ERR_LVL_ERROR, ERR_ROW_LEN_MISMATCH);
        uint8_t b[4];
        uscan_ops->read(st->pipe, b, 4);
        st->blk_no = int16_t(get_u16le(b));
        st->row_no = int16_t(get_u16le(b + 2));
        return;
    }
    const SRow* r = reinterpret_cast<const SRow*>(st->row);
    const int n = srow_col_count(r, st->row_len);
    if (n != s->col_num) om_raise(ERR_LVL_ERROR, ERR_ROW_LEN_MISMATCH);
    OMVar* out = st->h.row;
    for (int i = 0; i < n; i++) {
        const uint8_t* d;
        int l;
        int got = srow_get_col(r, st->row_len, i, &d, &l);
        if (got < 0) om_raise(ERR_LVL_ERROR, ERR_ROW_LEN_MISMATCH);
        OMVar* c = &out[i];
        if (got == 0) {
            var_clear(c);
            var_set_null(c);
        } else if (l <= 8) {
            var_clear(c);
            var_set_bytes(c, d, uint32_t(l));
        } else {
            // Longer values are read where they arrived: valid until the next row.
            var_clear(c);
            c->val.ptr = const_cast<uint8_t*>(d);
            c->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(l);
        }
    }
}

// Reads the writer id and delete mark that follow a row of the newest-version scans.
static void us_remote_tid_del(UScanState* st) {
    uint8_t b[9];
    uscan_ops->read(st->pipe, b, 9);
    st->row_tid = get_u64le(b);
    st->row_deleted = b[8];
}

int us_remote_next_tid(UScan* s, char* ws) {
    UScanState* st = s->us(ws);
    if (!us_remote_row(st)) return 0;
    us_remote_outputs(s, ws);
    us_remote_tid_del(st);
    return 1;
}

int us_window_remote_begin(UScan* s, UScanState* st, int service, uint64_t low, uint64_t high, char* ws) {
    UScanReq req = us_request(s, st, service, ws);
    req.low_tid = low;
    req.high_tid = high;
    return us_remote_begin(st, req, false) ? 1 : 0;
}

// --- serving side

namespace {

void put16(const UScanSink& k, int v) {
    uint8_t b[2];
    put_u16le(b, uint16_t(v));
    k.write(k.ctx, b, 2);
}
void put32(const UScanSink& k, uint32_t v) {
    uint8_t b[4];
    put_u32le(b, v);
    k.write(k.ctx, b, 4);
}

// The packed row of the outputs, as u16 length and bytes.
void send_outputs(UScan* s, char* ws, const UScanSink& k) {
    int len = 0;
    SRow* r = make_srow(s->us(ws)->h.row, s->col_num, nullptr, len);
    struct Free {
        SRow* r;
        ~Free() { mc_free(r); }
    } f{r};
    if (len > 0xFFFF) om_raise(ERR_LVL_ERROR, ERR_SORT_OBJ_OVERSIZE);
    put16(k, len);
    k.write(k.ctx, r, len);
}

// The image of the current row (row header and packed row, expanded when stored
// compressed) and its block and slot (u16 each), for a scan without outputs: its reader
// wants the row itself, its writer's version and position included, as it would read a
// copy held on its own node.
void send_image(UScanState* st, const UScanSink& k, bool iot_row) {
    if (iot_row) {  // index-organised rows are returned as copies, never compressed
        if (st->row_len < IOT_ROW_HEAD + 1 || st->row_len > 0xFFFF) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        put16(k, st->row_len);
        k.write(k.ctx, st->row, st->row_len);
        put16(k, uint16_t(st->blk_no));
        put16(k, uint16_t(st->row_no));
        return;
    }
    OMVar unzip{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } f{&unzip};
    const uint8_t* img = st->row;
    int len = heap_tup_len(st->row, st->row_len);
    if (len < HEAP_ROW_HEAD + 1) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    if (tup_compressed(st->row)) {
        if (row_decompress(reinterpret_cast<Row*>(st->row), len, &unzip) != 0)
            om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        img = static_cast<const uint8_t*>(var_data(&unzip));
        len = int(var_len(&unzip));
    }
    if (len > 0xFFFF) om_raise(ERR_LVL_ERROR, ERR_SORT_OBJ_OVERSIZE);
    put16(k, len);
    k.write(k.ctx, img, len);
    put16(k, uint16_t(st->blk_no));  // where the row lives, for the reader's later change
    put16(k, uint16_t(st->row_no));
}

void send_tid_del(UScanState* st, const UScanSink& k) {
    uint8_t b[9];
    put_u64le(b, st->row_tid);
    b[8] = st->row_deleted;
    k.write(k.ctx, b, 9);
}

// The expanded packed row of the current-row context.
void send_context_row(UScanState* st, const UScanSink& k) {
    int len;
    const uint8_t* body;
    if (tup_compressed(st->row)) {
        body = static_cast<const uint8_t*>(var_data(&st->row_unzip)) + HEAP_ROW_HEAD;
        len = int(var_len(&st->row_unzip)) - HEAP_ROW_HEAD;
    } else {
        body = st->row + HEAP_ROW_HEAD;
        len = heap_tup_len(st->row, st->row_len) - HEAP_ROW_HEAD;
    }
    if (len <= 0 || len > 0xFFFF) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    put16(k, len);
    k.write(k.ctx, body, len);
}

// The end of a let walk (services 20 and 21), after the u16 0: the let's end, or the let
// split under the walk and the image of the row it stopped at, from which the requester
// goes on in the live lets.
void send_walk_end(const UIotState* is, const UScanSink& k) {
    const uint8_t code = is->let_split ? USCAN_IOT_LET_SPLIT : USCAN_IOT_WALK_END;
    k.write(k.ctx, &code, 1);
    if (!is->let_split) return;
    const int n = int(var_len(&is->split_row));
    if (n < IOT_ROW_HEAD + 1 || n > 0xFFFF) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    put16(k, n);
    k.write(k.ctx, var_data(&is->split_row), n);
}

// Builds, inits and stops the serving scan; stop and clean run on every way out.
struct Served {
    PlanBuild pb;
    UScan* sc = nullptr;
    char* ws = nullptr;
    void start(UScan* s, uint32_t sto) {
        sc = s;
        ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
        sc->init(ws);
        sc->us(ws)->node_id = uint16_t(my_node_id);
        sc->us(ws)->sto_no = sto;
    }
    ~Served() {
        if (!sc) return;
        sc->stop(ws);
        sc->clean(ws);
        delete sc;
        mc_free(ws);
    }
};

// The reader's statement began in the request's command, not in the one the joined
// transaction is at now: its own rows are passed over from that command on, as its local
// path would (none when it asked for none).
void own_rows_of_request(UScanState* st, const UScanReq& q) {
    if (q.stmt_cmd == USCAN_NO_CMD) st->has_trans = 0;
    else st->from_cmd = q.stmt_cmd;
}

}  // namespace

void uscan_serve(const UScanReq& q, const UScanSink& k) {
    Served sv;
    const bool status = q.service == SVC_USEQ_SCAN || q.service == SVC_UIDX_SCAN;
    switch (q.service) {
    case SVC_USEQ_SCAN: {
        auto* s = new USeqScan(q.outputs, q.count, q.filter, q.for_update, q.in_place);
        s->set_read_newest(q.read_newest);
        sv.start(s, q.sto_no);
        own_rows_of_request(s->us(sv.ws), q);
        break;
    }
    case SVC_UIDX_SCAN: {
        // Positions come from another node: each must name this node, and for a locking
        // scan the store whose lock it takes.
        if (q.n_pos <= 0 || !q.positions) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
        for (int i = 0; i < q.n_pos; i++) {
            const LPos p = q.positions[i];
            if (lpos_node(p) != my_node_id || (q.for_update && lpos_sto(p) != q.sto_no))
                om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
        }
        auto* s = new UIdxScan(q.outputs, q.count, q.filter, q.for_update, q.in_place, true);
        s->set_read_newest(q.read_newest);
        sv.start(s, q.sto_no);
        own_rows_of_request(s->us(sv.ws), q);
        UIdxState* x = s->is(sv.ws);
        for (int i = 0; i < q.n_pos; i++) x->positions.append(q.positions[i]);
        x->first_pos = 0;
        x->last_pos = q.n_pos - 1;
        break;
    }
    case SVC_UISRC_SCAN: sv.start(new UISrcScan(q.outputs, q.count, nullptr), q.sto_no); break;
    case SVC_USROW_SCAN: sv.start(new USRowScan(), q.sto_no); break;
    case SVC_USYNC_SCAN: sv.start(new USyncScan(q.outputs, q.count, q.low_tid, q.high_tid), q.sto_no); break;
    case SVC_UISYNC_SCAN: sv.start(new UISyncScan(q.outputs, q.count, q.low_tid, q.high_tid), q.sto_no); break;
    case SVC_UIOT_SCAN: {
        auto* s = new UIotScan(q.outputs, q.count, q.filter, q.for_update);
        sv.start(s, q.sto_no);
        s->is(sv.ws)->hands_split = 1;
        break;
    }
    case SVC_UIOTI_SCAN: {
        auto* s = new UIotIScan(q.outputs, q.count, q.key_parts, q.filter, q.for_update);
        sv.start(s, q.sto_no);
        s->is(sv.ws)->low_key = const_cast<Key*>(q.low_key);
        s->is(sv.ws)->high_key = const_cast<Key*>(q.high_key);
        s->is(sv.ws)->hands_split = 1;
        break;
    }
    default: om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    UScan* s = sv.sc;
    UScanState* st = s->us(sv.ws);
    const bool iot = q.service == SVC_UIOT_SCAN || q.service == SVC_UIOTI_SCAN || q.service == SVC_UISYNC_SCAN;
    const bool let_walk = q.service == SVC_UIOT_SCAN || q.service == SVC_UIOTI_SCAN;
    if (!s->begin(sv.ws)) {
        if (status) {
            uint8_t zero = 0;
            k.write(k.ctx, &zero, 1);
            if (q.service == SVC_UIDX_SCAN) put32(k, reinterpret_cast<UIdxState*>(st)->gsto_no);
            put32(k, uint32_t(st->err_code));
            return;
        }
        put16(k, 0);
        if (let_walk) send_walk_end(static_cast<UIotScan*>(s)->is(sv.ws), k);
        return;
    }
    if (status) {
        uint8_t one = 1;
        k.write(k.ctx, &one, 1);
    }
    while (s->next(sv.ws)) {
        // No latch is held while the requester is waited for.
        if (!k.has_credit(k.ctx)) s->pause(sv.ws);
        if (q.service == SVC_USROW_SCAN) {
            send_context_row(st, k);
            continue;
        }
        if (s->col_num == 0) {
            send_image(st, k, iot);
            // positions may name several stores of this node: the reader needs the
            // row's global store to make its address (a catalog delete goes by it)
            if (q.service == SVC_UIDX_SCAN) put32(k, reinterpret_cast<UIdxState*>(st)->gsto_no);
        } else {
            send_outputs(s, sv.ws, k);
        }
        if (q.service == SVC_UISRC_SCAN || q.service == SVC_USYNC_SCAN || q.service == SVC_UISYNC_SCAN)
            send_tid_del(st, k);
    }
    put16(k, 0);
    if (let_walk) send_walk_end(static_cast<UIotScan*>(s)->is(sv.ws), k);
}
