// ejector.cpp: the ejector base: out-pipes that pack rows into messages under a credit
// window, the distribution modes, end and error messages, in-pipes that hand out rows in
// place, and clearing. Pipe fields shared with the message handlers change only under the
// ejector's stripe mutex, and nothing is posted while it is held (exec/README.md I-E1).
#include "exec/ejector/ejector.h"

#include <string.h>

#include <atomic>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "exec/ejector/ejector_int.h"
#include "exec/expr/eval.h"
#include "core/containers/hash.h"
#include "storage/block/row.h"
#include "types/rows/value_hash_set.h"

namespace {

// Shared by the whole process and counted up atomically, so threads that start queries at the same
// moment draw different numbers without a lock.
std::atomic<uint64_t> task_seed{0};

// reg_ejector sets the stripe to the bucket number modulo eje_para_num, the same value stripe_mu
// computes, so this is the very mutex the message handlers hold while they touch the ejector.
pthread_mutex_t* spin_of(const DataEj* e) { return &eje_hash_spins[e->stripe]; }

// The wire size of the packed row at p within avail bytes (its header, null bitmap, offset
// table and data), or -1 when its header or offsets do not fit.
int srow_wire_size(const uint8_t* p, int avail) {
    if (avail < 2) return -1;
    // The column count is split: its low two bits sit at the top of the first byte, the rest in
    // the second. A narrow row of 3 columns has a head of 2 + 1 + 3 = 6 bytes; if its first offset
    // entry says 20, the row takes 26 bytes.
    int cols = (p[0] >> 6) | (p[1] << 2);
    bool wide = (p[0] & SROW_WIDE) != 0;
    int head = 2 + (cols + 7) / 8 + cols * (wide ? 2 : 1);
    // A row without columns has no offset table to read a length from, so its size is the bare
    // 2-byte header.
    if (cols == 0) return srow_check(reinterpret_cast<const SRow*>(p), 2) == 0 ? 2 : -1;
    if (head > avail) return -1;
    const uint8_t* t = p + 2 + (cols + 7) / 8;
    int total = wide ? (t[0] << 8 | t[1]) : t[0];
    int size = head + total;
    if (size > avail || srow_check(reinterpret_cast<const SRow*>(p), size) != 0) return -1;
    return size;
}




// Spreads the pipes over the message gates: with 4 gates, pipe 6 uses lane 2. Without gates
// everything goes through lane 0, which also avoids a division by zero.
int lane_of(int p) { return msg_gate_num > 0 ? p % msg_gate_num : 0; }
int data_room() { return msg_data_size > 0 ? msg_data_size : 1; }

void free_cell(OMVar* c) { var_clear(c); }

}  // namespace

uint64_t ej_new_query_id() {
    // The node id fills the top 16 bits and the sequence the low 48, so node 3's first query is
    // 0x0003000000000001. The mask keeps a large sequence out of the node bits, from which cancel
    // and node death tell who issued the query.
    uint64_t seq = (task_seed.fetch_add(1) + 1) & 0xFFFFFFFFFFFFull;
    return uint64_t(uint16_t(my_node_id)) << 48 | seq;
}

// The memory comes back zeroed, and the constructor relies on that: cells and pipes are cast from
// it without running constructors, so null buffers, waiters and counts start from here.
void* ej_alloc(size_t n) {
    MemCtx* ctx = task_mem ? static_cast<MemCtx*>(task_mem) : g_mem;
    return mc_alloc0(ctx, n);
}

void ej_destroy(DataEj* ej) {
    if (!ej) return;
    // The context pointer is saved first because the field is gone once the destructor has run;
    // the context itself goes last, after the object has been freed.
    MemCtx* m = ej->mem;
    ej->~DataEj();
    mc_free(ej);
    if (m) destroy_mem_ctx(m);
}

DataEj::DataEj(int tag_, uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
               uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_,
               int target_num_, Eval** targets_, Eval* filter_)
    : tag(tag_),
      query_id(query_id_),
      step(step_),
      aim_step(aim_step_),
      charset_id(charset_id_),
      aim_pipe(aim_pipe_),
      lpu(lpu_),
      eje_mode(mode),
      pe_num(uint16_t(npe)),
      key_num(uint16_t(key_num_)),
      target_num(target_num_),
      targets(targets_),
      filter(filter_),
      keys(keys_) {
    // Remembers the creating thread's character set; run_ejector_task installs it in the worker,
    // so that texts compare there as they do in the statement.
    if (Thd* t = _curr_thd) db_charset = t->db_charset;
    if (target_num > 0) target_cells = static_cast<OMVar*>(ej_alloc(sizeof(OMVar) * size_t(target_num)));
    // Mode 6 sends everything to the one element packed in aim_pe and ignores the element list;
    // the other modes get one out-pipe per listed element. The distribution in eject_srow works
    // with this count.
    int n = mode == 6 ? 1 : npe;
    if (n <= 0) return;
    out_pipes = static_cast<EjOutPipe*>(ej_alloc(sizeof(EjOutPipe) * size_t(n)));
    out_num = uint16_t(n);
    // a window of 0 (or one whose low byte is 0) would hold the first full message of
    // every pipe for ever: the window is 1 to 255 messages
    int window = eje_wind_num < 1 ? 1 : eje_wind_num > 255 ? 255 : eje_wind_num;
    for (int i = 0; i < n; i++) {
        // The packed form has the node in the high 16 bits and the unit in the low ones:
        // 0x00020001 is node 2, unit 1.
        PE pe = mode == 6 ? PE{int16_t(uint32_t(aim_pe) >> 16), int16_t(aim_pe & 0xffff)}
                          : PE{pes[2 * i], pes[2 * i + 1]};
        out_pipes[i].node = uint16_t(pe.node);
        out_pipes[i].lpu = uint8_t(pe.unit);
        out_pipes[i].credits = uint8_t(window);
    }
}

// Frees the pipe arrays but not the messages hanging from them. Those are released by clear, which
// therefore has to run before ej_destroy.
DataEj::~DataEj() {
    if (target_cells) {
        for (int i = 0; i < target_num; i++) free_cell(&target_cells[i]);
        mc_free(target_cells);
    }
    if (in_pipes) mc_free(in_pipes);
    if (out_pipes) mc_free(out_pipes);
}

// Each pipe expects one end message per sender: with 3 senders the reader sees the end after the
// third. The array is swapped without the stripe mutex, so this belongs before reg_ejector makes
// the ejector visible to the handlers.
void DataEj::make_in_pipes(int n, int senders) {
    if (in_pipes) mc_free(in_pipes);
    in_pipes = static_cast<EjInPipe*>(ej_alloc(sizeof(EjInPipe) * size_t(n > 0 ? n : 1)));
    in_num = uint16_t(n);
    for (int i = 0; i < n; i++) in_pipes[i].pending = senders > 0 ? senders : 0;
}

void DataEj::execute(char*) {}
void DataEj::on_signal(int) {}
void DataEj::chain_over() { end_eject(); }

void DataEj::raise_if_error() {
    int level, code;
    {
        // The error is copied under the mutex and raised after it is released, because the raise
        // leaves by exception and would otherwise leave the stripe locked.
        pthread_mutex_lock(spin_of(this));
        level = err_level;
        code = err_code;
        pthread_mutex_unlock(spin_of(this));
    }
    if (code) om_raise2(level, code);
}

// Takes one credit for a message or waits for a receipt to bring one. With a window of 2, two
// messages go out at once and the third waits until the consumer has finished one. On a closed
// pipe it returns without a credit, so callers must look at closed again afterwards.
void DataEj::check_flow_wind(EjOutPipe* p) {
    Thd* t = _curr_thd;
    pthread_mutex_lock(spin_of(this));
    if (!p->closed) {
        if (p->credits > 0) {
            p->credits--;
        } else if (!err_code) {
            // the waker hands its credit over without counting it
            p->waiter = t;
            t->wait_state = EJ_WAIT_CREDIT;
            ej_wait_taken(t, p->waiter, spin_of(this));
        }
    }
    pthread_mutex_unlock(spin_of(this));
    raise_if_error();
}

// Finishes the filling buffer of out-pipe p as a data message and posts it.
void DataEj::post_filled(EjOutPipe& op, int p) {
    // The offsets written here are a contract with the receiver: deliver_eje_data finds the
    // ejector and in-pipe from 34, 39 and 40, and ej_receipt_for copies 32, 36 and 38 back to
    // address the receipt.
    uint8_t* m = ej_msg_ops->bytes(op.buf);
    ej_put_header(m, EJ_MSG_DATA, op.node, uint32_t(EJ_DATA_HDR) + op.used);
    put_u64le(m + EJ_OFF_QID, query_id);
    put_u16le(m + 32, step);
    put_u16le(m + 34, aim_step);
    put_u16le(m + 36, uint16_t(p));
    m[38] = lpu;
    m[39] = op.lpu;
    put_u16le(m + 40, aim_pipe);
    // The pipe lets go of the buffer before posting, since post takes it over even when it fails;
    // otherwise clear would release it a second time.
    MsgBuff* b = op.buf;
    op.buf = nullptr;
    op.used = 0;
    ej_msg_ops->post(op.node, b);
}

// Sends one row too big for a message as a chain of fragments, which costs a single credit and
// gets a single receipt. With room for 8000 bytes, a row of 20000 with a hash is cut into 7996,
// 8000 and 4004 bytes; the hash travels in the first fragment alone. The reader joins them again
// in next_item.
void DataEj::send_long(EjOutPipe& op, int p, bool with_hash, uint32_t hash, const uint8_t* data, int len) {
    check_flow_wind(&op);
    if (op.closed) return;
    int room = data_room();
    MsgBuff* head = nullptr;
    MsgBuff** tail = &head;
    bool first = true;
    try {
        while (len > 0 || first) {
            MsgBuff* b = ej_msg_ops->alloc(lane_of(p));
            *tail = b;
            tail = ej_msg_ops->next_frag(b);
            uint8_t* m = ej_msg_ops->bytes(b);
            int at = EJ_DATA_HDR;
            int piece_room = room;
            if (first && with_hash) {
                put_u32le(m + at, hash);
                at += 4;
                piece_room -= 4;
            }
            int piece = len < piece_room ? len : piece_room;
            memcpy(m + at, data, size_t(piece));
            data += piece;
            len -= piece;
            ej_put_header(m, EJ_MSG_DATA, op.node, uint32_t(at + piece));
            put_u64le(m + EJ_OFF_QID, query_id);
            put_u16le(m + 32, step);
            put_u16le(m + 34, aim_step);
            put_u16le(m + 36, uint16_t(p));
            m[38] = lpu;
            m[39] = op.lpu;
            put_u16le(m + 40, aim_pipe);
            first = false;
        }
    } catch (OMEx&) {
        // The fragments made so far belong to nobody else yet. The post stays outside the try
        // block because from there on the chain is no longer this method's to release.
        if (head) ej_msg_ops->release(head);
        throw;
    }
    ej_msg_ops->post(op.node, head);
}

// Packs rows back to back and posts a buffer when the next row does not fit: with room for 100 and
// 80 used, an entry of 30 sends the 80 bytes first. A full buffer thus stays here until another
// row comes or end_eject sends it.
void DataEj::append_bytes(int p, bool with_hash, uint32_t hash, const void* data, int len) {
    if (p < 0 || p >= out_num) return;
    EjOutPipe& op = out_pipes[p];
    int entry = len + (with_hash ? 4 : 0);
    // A closed pipe swallows its rows quietly, as its reader wants no more, but a recorded error
    // or cancel is still raised so that the producer stops.
    auto drop = [&] {
        if (op.buf) ej_msg_ops->release(op.buf);
        op.buf = nullptr;
        op.used = 0;
        raise_if_error();
    };
    if (op.closed) return drop();
    int room = data_room();
    if (!op.buf) {
        op.buf = ej_msg_ops->alloc(lane_of(p));
        op.used = 0;
    } else if (op.used > 0 && int(op.used) + entry > room) {
        raise_if_error();
        check_flow_wind(&op);
        // The pipe may have been closed by the receipt that ended the wait.
        if (op.closed) return drop();
        post_filled(op, p);
        op.buf = ej_msg_ops->alloc(lane_of(p));
        op.used = 0;
    }
    raise_if_error();
    // The filling buffer is empty at this point, since any rows in it were posted above, so the
    // long row cannot overtake earlier ones. The empty buffer stays for the next row.
    if (entry > room) return send_long(op, p, with_hash, hash, static_cast<const uint8_t*>(data), len);
    uint8_t* m = ej_msg_ops->bytes(op.buf) + EJ_DATA_HDR + op.used;
    if (with_hash) {
        put_u32le(m, hash);
        m += 4;
    }
    memcpy(m, data, size_t(len));
    op.used += uint32_t(entry);
}

void DataEj::eject_data(int p, const void* data, int len) { append_bytes(p, false, 0, data, len); }
void DataEj::eject_data(int p, uint32_t hash, const void* data, int len) { append_bytes(p, true, hash, data, len); }

// Each key's hash is the seed for the next, so the order of the keys matters to the result. A null
// key adds zero bytes.
uint32_t DataEj::key_hash(char* ws) {
    int32_t h = 0;
    OMVar v{};
    try {
        for (int i = 0; i < key_num; i++) {
            var_set_null(&v);
            compute_expr(keys[i], &v, ws);
            // Values their type calls equal (NUMERIC 1.0 and 1.00, DOUBLE 0 and -0, texts
            // equal under the collation) must meet on one consumer: such types hash by
            // value, the others by their bytes.
            if (var_is_null(&v) || value_eq_is_bytes(keys[i]->type)) {
                h = tag_hash(h, var_data(&v), var_is_null(&v) ? 0 : int(var_len(&v)));
            } else {
                uint32_t vh = value_hash(keys[i]->type, &v);
                h = tag_hash(h, &vh, int(sizeof vh));
            }
        }
    } catch (OMEx&) {
        free_cell(&v);
        throw;
    }
    free_cell(&v);
    return uint32_t(h);
}

// Sends a packed row on by the distribution mode. A chained ejector takes the row instead, and
// this one's own mode and pipes are not used. Modes 1, 2, 3, 7 and 8 put the hash before the row,
// so the consumer must read them with the get_srow that expects one.
void DataEj::eject_srow(char* ws, SRow* row, int len) {
    if (chain) return chain->chain_proc(ws, row);
    int out = out_num;
    // Deals rows out in turn: with 3 pipes they go to 0, 1, 2, 0 and so on. The caller must have
    // checked that there is a pipe, or the modulo divides by zero.
    auto round = [&] {
        int p = rr_next % out;
        rr_next++;
        return p;
    };
    switch (eje_mode) {
    // Rows with equal keys meet at one consumer: hash 10 over 4 pipes goes to pipe 2. The hash is
    // sent along, which spares the consumer computing it again.
    case 1: {
        if (out < 1) return;
        uint32_t h = key_hash(ws);
        return eject_data(int(h % uint32_t(out)), h, row, len);
    }
    // Takes the first key_num columns of the packed row itself as the key and hashes their stored
    // bytes, without evaluating expressions.
    case 2: {
        if (out < 1) return;
        int32_t h = 0;
        for (int j = 0; j < key_num; j++) {
            const uint8_t* d = nullptr;
            int n = 0;
            int r = srow_get_col(row, len, j, &d, &n);
            if (r == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
            h = tag_hash(h, d, r == 1 ? n : 0);
        }
        return eject_data(int(uint32_t(h) % uint32_t(out)), uint32_t(h), row, len);
    }
    // The whole row is the key, so byte-identical rows reach the same consumer.
    case 3: {
        if (out < 1) return;
        uint32_t h = uint32_t(tag_hash(0, row, len));
        return eject_data(int(h % uint32_t(out)), h, row, len);
    }
    case 4:
        for (int p = 0; p < out; p++) eject_data(p, row, len);
        return;
    case 5:
        if (out < 1) return;
        return eject_data(round(), row, len);
    case 6:
        if (out < 1) return;
        return eject_data(0, row, len);
    // Every consumer gets a copy, and the hash is computed once for all of them.
    case 7: {
        uint32_t h = key_hash(ws);
        for (int p = 0; p < out; p++) eject_data(p, h, row, len);
        return;
    }
    case 8: {
        if (out < 1) return;
        uint32_t h = key_hash(ws);
        return eject_data(round(), h, row, len);
    }
    default: return;  // mode 0 and unknown modes drop the row
    }
}

void DataEj::end_eject() {
    Thd* t = _curr_thd;
    // The worker leaves the statement's transaction before any end message goes out, so it is
    // already off it when the consumer learns that the rows are over.
    if (t && t->own_trans && t->trans != t->own_trans) bind_trans(t->own_trans);
    // The last ejector of the chain holds the pipes to the consumers, so the end, with its early
    // mark, is passed down to it.
    if (chain) {
        chain->ended_early = ended_early;
        return chain->chain_over();
    }
    // Rows go before the end message on each pipe: a reader whose pending count is 0 and whose
    // queue is empty takes the pipe as finished. Closed pipes get their end message too, because
    // the reader counts one from each sender.
    for (int p = 0; p < out_num; p++) {
        EjOutPipe& op = out_pipes[p];
        if (op.buf && op.used > 0 && !op.closed) {
            post_filled(op, p);  // the last partial message takes no credit
        } else if (op.buf) {
            ej_msg_ops->release(op.buf);
            op.buf = nullptr;
            op.used = 0;
        }
        MsgBuff* b = ej_msg_ops->alloc(lane_of(p));
        uint8_t* m = ej_msg_ops->bytes(b);
        ej_put_header(m, EJ_MSG_END, op.node, EJ_END_LEN);
        put_u64le(m + EJ_OFF_QID, query_id);
        put_u16le(m + 32, step);
        put_u16le(m + 34, aim_step);
        m[36] = lpu;
        m[37] = op.lpu;
        put_u16le(m + 38, aim_pipe);
        m[40] = ended_early;
        ej_msg_ops->post(op.node, b);
    }
}

void DataEj::eject_error(int level, int code) {
    // The consumers know the last ejector of the chain as their producer, so the error leaves
    // through its pipes. It names no in-pipe: on_msg_eje_error fails the receiving ejector as a
    // whole and wakes whoever waits in it.
    DataEj* last = this;
    while (last->chain) last = last->chain;
    for (int p = 0; p < last->out_num; p++) {
        EjOutPipe& op = last->out_pipes[p];
        MsgBuff* b = ej_msg_ops->alloc(-1);
        uint8_t* m = ej_msg_ops->bytes(b);
        ej_put_header(m, EJ_MSG_ERROR, op.node, EJ_ERROR_LEN);
        put_u64le(m + EJ_OFF_QID, last->query_id);
        put_u16le(m + 32, last->step);
        put_u16le(m + 34, last->aim_step);
        m[36] = op.lpu;
        m[37] = uint8_t(int8_t(level));
        put_u16le(m + 38, uint16_t(int16_t(code)));
        ej_msg_ops->post(op.node, b);
    }
}

void DataEj::eject_signal(int signal) {
    for (int p = 0; p < out_num; p++) {
        EjOutPipe& op = out_pipes[p];
        MsgBuff* b = ej_msg_ops->alloc(-1);
        uint8_t* m = ej_msg_ops->bytes(b);
        ej_put_header(m, EJ_MSG_SIGNAL, op.node, EJ_SIGNAL_LEN);
        put_u64le(m + EJ_OFF_QID, query_id);
        // A signal is addressed by the receiver's step at offset 32, where data and end messages
        // carry the sender's. At the other end EJ_SIG_START starts the ejector and other signals
        // reach on_signal.
        put_u16le(m + 32, aim_step);
        m[36] = op.lpu;
        put_u32le(m + 40, uint32_t(signal));
        ej_msg_ops->post(op.node, b);
    }
}

void DataEj::abort(int code) {
    Thd* t = nullptr;
    pthread_mutex_lock(spin_of(this));
    // A cancel must not be overwritten: run_ejector_task sends the cancel receipt when it finds
    // this code, and the canceller is waiting for that receipt.
    if (err_code != ERR_CMD_ENDED_EARLY) {
        err_level = ERR_LVL_ERROR;
        err_code = int16_t(code);
        t = ej_take_any_waiter(this);
    }
    pthread_mutex_unlock(spin_of(this));
    ej_wake(t);
}

// Handles one row from the ejector before it in the same thread, with no message between them:
// computes the targets, applies the filter and sends the result on. The thread's row slots are put
// back on both ways out, since the caller is still working with them.
void DataEj::chain_proc(char* ws, SRow* row) {
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    try {
        // The targets read the incoming row through the slots; further down the slots switch to
        // the packed result, so the filter and the distribution keys refer to this ejector's own
        // output columns.
        t->row_slot1 = t->row_slot2 = row;
        for (int i = 0; i < target_num; i++) {
            var_set_null(&target_cells[i]);
            compute_expr(targets[i], &target_cells[i], nullptr);
        }
        SRow* packed = make_srow(target_cells, target_num, &row_cell);
        t->row_slot1 = t->row_slot2 = packed;
        bool keep = true;
        if (filter) {
            OMVar r{};
            compute_expr(filter, &r, ws);
            keep = var_truth(&r) > 0;
            free_cell(&r);
        }
        if (keep) eject_srow(ws, packed, int(var_len(&row_cell)));
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        throw;
    }
    t->row_slot1 = s1;
    t->row_slot2 = s2;
}

// The targets are computed while the slots still show the source row. Then the packed row takes
// their place, because the keys evaluated in key_hash refer to the output columns.
void DataEj::eject_result(char* ws) {
    for (int i = 0; i < target_num; i++) {
        var_set_null(&target_cells[i]);
        compute_expr(targets[i], &target_cells[i], ws);
    }
    SRow* packed = make_srow(target_cells, target_num, &row_cell);
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    t->row_slot1 = t->row_slot2 = packed;
    try {
        eject_srow(ws, packed, int(var_len(&row_cell)));
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        throw;
    }
    t->row_slot1 = s1;
    t->row_slot2 = s2;
}

// Builds the answer to data message m, which must still be unreleased as its address fields are
// copied from it. A plain receipt returns a credit; a gone one also closes the sender's out-pipe.
MsgBuff* ej_receipt_for(const uint8_t* m, bool gone) {
    MsgBuff* r = ej_msg_ops->alloc(-1);
    uint8_t* o = ej_msg_ops->bytes(r);
    ej_put_header(o, EJ_MSG_RECPT, get_u16le(m + EJ_OFF_SRC), EJ_RECPT_LEN);
    put_u64le(o + EJ_OFF_QID, get_u64le(m + EJ_OFF_QID));
    put_u16le(o + 32, get_u16le(m + 32));  // the sender's step,
    put_u16le(o + 34, get_u16le(m + 36));  // out-pipe
    o[36] = m[38];                         // and unit
    o[37] = gone ? 1 : 0;
    return r;
}

// The message of in-pipe ip has been read to its end: the receipt returns its credit, the
// message before it is freed and this one kept while its rows may still be in use.
void DataEj::finish_message(EjInPipe& ip) {
    MsgBuff* done = ip.cur;
    const uint8_t* m = ej_msg_ops->bytes(done);
    int src = get_u16le(m + EJ_OFF_SRC);
    MsgBuff* r = ej_receipt_for(m, false);
    if (ip.prev) ej_msg_ops->release(ip.prev);
    ip.prev = done;
    // A handler may be linking a new message behind this one at the same moment, so the link is
    // read and the tail reset under the mutex. If nothing follows, cur becomes null and next_item
    // waits for more.
    pthread_mutex_lock(spin_of(this));
    ip.head = *ej_msg_ops->link(done);
    *ej_msg_ops->link(done) = nullptr;
    if (ip.tail == done) ip.tail = nullptr;
    ip.cur = ip.head;
    pthread_mutex_unlock(spin_of(this));
    ip.off = 0;
    ej_msg_ops->post(uint16_t(src), r);
}

// The next item of in-pipe n: a packed row (fixed 0) or fixed bytes, after a u32 hash when
// with_hash; null at the end of the pipe.
const uint8_t* DataEj::next_item(int n, bool with_hash, uint32_t* hash, int fixed, int* size) {
    // Pipes are numbered from 1, as aim_pipe is on the wire.
    if (n < 1 || n > in_num) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    EjInPipe& ip = in_pipes[n - 1];
    Thd* t = _curr_thd;
    for (;;) {
        if (!ip.cur) {
            pthread_mutex_lock(spin_of(this));
            // Queued rows win over the end: with a message in the queue there is no wait even when
            // all senders have ended. An empty queue with nothing pending leaves cur null, which
            // is the end of the pipe.
            while (!ip.head && ip.pending > 0 && !err_code) {
                ip.waiter = t;
                t->wait_state = EJ_WAIT_ROWS;
                ej_wait_taken(t, ip.waiter, spin_of(this));
            }
            ip.cur = ip.head;
            pthread_mutex_unlock(spin_of(this));
        }
        raise_if_error();
        if (!ip.cur) return nullptr;
        if (*ej_msg_ops->next_frag(ip.cur)) {
            MsgBuff* chain_head = ip.cur;
            MsgBuff* joined = ej_msg_ops->join(chain_head);
            if (!joined) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            // The joined message takes the chain's place in the queue under the mutex, tail
            // included; otherwise a message arriving meanwhile would be linked to the chain about
            // to be released and get lost.
            pthread_mutex_lock(spin_of(this));
            *ej_msg_ops->link(joined) = *ej_msg_ops->link(chain_head);
            ip.head = joined;
            if (ip.tail == chain_head) ip.tail = joined;
            ip.cur = joined;
            pthread_mutex_unlock(spin_of(this));
            *ej_msg_ops->link(chain_head) = nullptr;
            ej_msg_ops->release(chain_head);
        }
        const uint8_t* m = ej_msg_ops->bytes(ip.cur);
        int64_t rows_len = int64_t(get_u32le(m + EJ_OFF_LEN)) - EJ_DATA_HDR;
        int64_t avail = rows_len - int64_t(ip.off);
        if (avail <= 0) {  // nothing (more) in it: a message without rows
            finish_message(ip);
            continue;
        }
        const uint8_t* p = m + EJ_DATA_HDR + ip.off;
        int extra = 0;
        if (with_hash) {
            if (avail < 4) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            *hash = get_u32le(p);
            p += 4;
            avail -= 4;
            extra = 4;
        }
        int sz = fixed ? (avail >= fixed ? fixed : -1) : srow_wire_size(p, int(avail > 0x7fffffff ? 0x7fffffff : avail));
        if (sz < 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        ip.off += uint32_t(sz + extra);
        *size = sz;
        row_len = sz;
        // The message is finished as soon as its last row is handed out, so the sender gets its
        // credit without waiting for the next call. With 120 bytes of rows and 80 read, a 36-byte
        // row plus its hash reaches 120. The returned pointer stays good because finish_message
        // keeps the message as prev.
        if (int64_t(ip.off) >= rows_len) finish_message(ip);
        return p;
    }
}

// Returns the row in place inside the message, or null at the end. Count on it only until the next
// call for the same pipe: a following message with a single row is finished at once, which frees
// the one before.
SRow* DataEj::get_srow(int n) {
    int size = 0;
    return reinterpret_cast<SRow*>(const_cast<uint8_t*>(next_item(n, false, nullptr, 0, &size)));
}

SRow* DataEj::get_srow(int n, uint32_t& hash) {
    int size = 0;
    return reinterpret_cast<SRow*>(const_cast<uint8_t*>(next_item(n, true, &hash, 0, &size)));
}

// Reads a bare 8-byte little-endian number. The value is 0 at the end of the pipe as well, so the
// result, not the value, tells whether there was one.
bool DataEj::get_data(int n, long long& value) {
    int size = 0;
    const uint8_t* p = next_item(n, false, nullptr, 8, &size);
    value = p ? (long long)get_u64le(p) : 0;
    return p != nullptr;
}

void DataEj::clear(char*) {
    free_cell(&row_cell);
    for (int i = 0; i < in_num; i++) {
        EjInPipe& ip = in_pipes[i];
        if (ip.prev) ej_msg_ops->release(ip.prev);
        ip.prev = nullptr;
        // The queue is detached under the mutex and worked off outside it, as receipts may not be
        // posted while it is held. The current message is also the queue's head, so it is released
        // here once with the rest.
        pthread_mutex_lock(spin_of(this));
        MsgBuff* q = ip.head;
        ip.head = ip.tail = ip.cur = nullptr;
        bool early = ended_early;
        pthread_mutex_unlock(spin_of(this));
        while (q) {
            MsgBuff* next_q = *ej_msg_ops->link(q);
            *ej_msg_ops->link(q) = nullptr;
            const uint8_t* m = ej_msg_ops->bytes(q);
            if (early) {
                // the producer closes that out-pipe instead of waiting for credits
                int src = get_u16le(m + EJ_OFF_SRC);
                MsgBuff* r = ej_receipt_for(m, true);
                ej_msg_ops->release(q);
                try {
                    ej_msg_ops->post(uint16_t(src), r);
                } catch (OMEx&) {
                    clear_error_record();  // a node that cannot be reached needs no receipt
                }
            } else {
                ej_msg_ops->release(q);
            }
            q = next_q;
        }
    }
    for (int p = 0; p < out_num; p++) {
        if (out_pipes[p].buf) ej_msg_ops->release(out_pipes[p].buf);
        out_pipes[p].buf = nullptr;
        out_pipes[p].used = 0;
    }
    if (chain) {
        // The chained ejector leaves the registry before it is destroyed, so no handler can find
        // it afterwards. If the task never ran, it was not registered and this finds nothing. Its
        // own clear deals with the next one in the chain.
        unreg_ejector(chain);
        chain->clear(nullptr);
        ej_destroy(chain);
        chain = nullptr;
    }
}
