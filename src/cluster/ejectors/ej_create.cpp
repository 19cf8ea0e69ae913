// ej_create.cpp: the frame of the ejector-creation calls and the filter ejector's calls.
// Every value a request carries is checked before it sizes or names anything: counts
// against the bytes left, node ids against the node table, the mode, the character set,
// and every object number a rebuilt expression left unresolved.
#include "cluster/ejectors/ej_create.h"
#include "cluster/ejectors/ej_create_int.h"

#include <string.h>

#include <new>
#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/remote_call.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/transport/msg_codec.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "exec/ejector/dist_calls.h"
#include "exec/ejector/ejector.h"
#include "exec/ejector/filter_ej.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "types/charset.h"

void ej_cre_bad_request() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

namespace {

void bad_request() { ej_cre_bad_request(); }

constexpr int MODE_MAX = 8;            // distribution modes 0 to 8
constexpr int PE_LIST_MAX = 65535 / 4;  // the list's byte length travels in a u16
constexpr int EVAL_MIN_BYTES = 2;       // the smallest expression: an empty one (i2 0)

TransCtl* curr_trans() { return _curr_thd ? _curr_thd->trans : nullptr; }

// ---- writing

// A processing element: u16 node, u8 unit, one spare byte. A unit above 255 cannot travel.
void put_pe(MsgBuff*& m, PE pe) {
    if (pe.unit < 0 || pe.unit > 255) bad_request();
    msg_put_ui2(m, uint16_t(pe.node));
    msg_put_ui1(m, uint8_t(pe.unit));
    msg_put_ui1(m, 0);
}

void put_common(char* ws, MsgBuff*& m, const EjCreHead& h, bool one_node, EjCreKind& kind) {
    if (h.npe < 0 || h.npe > PE_LIST_MAX || (h.npe && !h.pes)) bad_request();
    put_pe(m, h.aim_pe);
    msg_put_ui8(m, h.query);
    msg_put_ui2(m, h.step);
    msg_put_ui2(m, h.aim_step);
    if (one_node) msg_put_ui1(m, h.lpu);
    msg_put_ui2(m, h.aim_pipe);
    msg_put_i2(m, h.charset_id);
    msg_put_i4(m, h.mode);
    msg_put_i4(m, h.npe);
    msg_put_ui2(m, uint16_t(4 * h.npe));
    for (int i = 0; i < h.npe; i++) put_pe(m, pe_at(h.pes, i));
    if (!one_node) kind.put_after_pes(ws, m);
    ej_put_evals(ws, m, h.key_num, h.keys);
    ej_put_evals(ws, m, h.target_num, h.targets);
    msg_put_eval(ws, m, h.filter, &thd_obj_tab());
}

TransHdr trans_hdr_of_caller() {
    TransCtl* c = curr_trans();
    return c ? trans_hdr_call_form(c) : TransHdr{};
}

// ---- reading

uint16_t node_id_of(uint16_t node) {
    if (node == 0 || node > CLU_MAX_NODES) bad_request();
    return node;
}

PE get_pe(MsgBuff* m) {
    PE pe;
    pe.node = int16_t(node_id_of(msg_get_ui2(m)));
    pe.unit = int16_t(msg_get_ui1(m));
    msg_get_ui1(m);
    return pe;
}

// The fixed fields of the common block (everything before the key count); the consumer
// list goes into pes.
void get_fixed(MsgBuff* m, EjCreHead& h, bool one_node, std::vector<int16_t>& pes) {
    // the single consumer matters only in mode 6; an unset one is {0, 0} otherwise
    uint16_t aim_node = msg_get_ui2(m);
    h.aim_pe.node = int16_t(aim_node);
    h.aim_pe.unit = int16_t(msg_get_ui1(m));
    msg_get_ui1(m);
    h.query = msg_get_ui8(m);
    h.step = msg_get_ui2(m);
    h.aim_step = msg_get_ui2(m);
    h.lpu = one_node ? msg_get_ui1(m) : 0;
    h.aim_pipe = msg_get_ui2(m);
    h.charset_id = msg_get_i2(m);
    h.mode = msg_get_i4(m);
    h.npe = msg_get_i4(m);
    uint16_t len = msg_get_ui2(m);
    if (h.mode < 0 || h.mode > MODE_MAX) bad_request();
    if (h.mode == DIST_SINGLE) node_id_of(aim_node);
    if (h.charset_id < 0 || (h.charset_id > 0 && !get_charset_by_id(h.charset_id))) bad_request();
    if (h.npe < 0 || h.npe > PE_LIST_MAX || len != 4 * h.npe || len > msg_bytes_left(m)) bad_request();
    pes.resize(size_t(2 * h.npe));
    for (int i = 0; i < h.npe; i++) {
        PE pe = get_pe(m);
        pes[size_t(2 * i)] = pe.node;
        pes[size_t(2 * i + 1)] = pe.unit;
    }
    h.pes = pes.data();
    // a mode that sends to the list needs one
    if (h.mode != DIST_SINGLE && h.mode != DIST_DROP && h.npe == 0) bad_request();
}

void get_exprs(MsgBuff* m, RObjTab* tab, EjCreHead& h) {
    h.keys = ej_get_evals(m, tab, h.key_num, 65535);
    h.targets = ej_get_evals(m, tab, h.target_num, 65535);
    h.filter = msg_get_eval(m, tab);
}

// One ejector being built: its link memory is the thread's current context and the
// workspace counter starts from 0 until done() or the destructor puts both back.
struct EjBuild {
    Thd* t;
    MemCtx* saved_mem;
    int64_t saved_ws;
    LinkMem* mem;
    RObjTab tab{};
    DataEj* ej = nullptr;
    bool kept = false;
    EjBuild() : t(_curr_thd), saved_mem(t->cur_mem), saved_ws(t->ws_len) {
        MemCtx* parent = task_mem ? static_cast<MemCtx*>(task_mem) : g_mem;
        mem = create_link_mem(parent, false);
        t->cur_mem = mem;
        t->ws_len = 0;
    }
    ~EjBuild() {
        release_tab();
        t->cur_mem = saved_mem;
        t->ws_len = saved_ws;
        if (kept) return;
        // a failure half-way: nothing of this ejector outlives the request
        if (ej) ej_destroy(ej);  // frees mem with it once it is the ejector's
        else destroy_mem_ctx(mem);
    }
    void release_tab() {
        if (tab.slots) mc_free(tab.slots);
        tab.slots = nullptr;
    }
    // Every object number the request used must have named an object it carried.
    void check_tab() {
        for (int i = 0; tab.slots && i < RObjTab::SLOTS; i++)
            if (tab.slots[i].pending) bad_request();
    }
    // The ejector the kind built from what was read; kept and registered.
    void finish(EjCreKind& kind, const EjCreHead& h, const TransHdr& th) {
        check_tab();
        ej = kind.build(h);
        if (!ej) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        ej->mem = mem;
        if (kind.with_trans) {
            ej->trans_id = th.trans_id;
            ej->parent_trans_id = th.outer_id;
            ej->home_node = th.node;
            ej->sp_level = th.sp_level;
            ej->cmd_id = th.cmd_id;
            ej->iso_level = th.iso_level;
            ej->defer_begin = th.defer_begin;
            ej->read_only = th.read_only_cmd;
        }
        ej->work_len = int32_t(t->ws_len);
        release_tab();
        t->cur_mem = saved_mem;
        reg_ejector(ej);
        kept = true;
    }
};

TransHdr get_trans(MsgBuff* m) {
    TransHdr th = rrow_get_trans_hdr(m);
    // a transaction is named by its home node, which must be a node of the table
    if (th.trans_id) node_id_of(th.node);
    return th;
}

void back_to_own_trans() {
    Thd* t = _curr_thd;
    if (t && t->own_trans && t->trans != t->own_trans) bind_trans(t->own_trans);
}

}  // namespace

void ej_put_evals(char* ws, MsgBuff*& m, int n, Eval** list) {
    if (n < 0) bad_request();
    msg_put_i4(m, n);
    for (int i = 0; i < n; i++) msg_put_eval(ws, m, list ? list[i] : nullptr, &thd_obj_tab());
}

// Every expression takes at least two bytes.
Eval** ej_get_evals(MsgBuff* m, RObjTab* tab, int32_t& n, int max) {
    n = msg_get_i4(m);
    if (n < 0 || n > max || uint64_t(n) * EVAL_MIN_BYTES > msg_bytes_left(m)) bad_request();
    if (n == 0) return nullptr;
    auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(n)));
    for (int i = 0; i < n; i++) a[i] = msg_get_eval(m, tab);
    return a;
}

// ---- senders

void ej_rfc_create(char* ws, int code, PE target, EjCreHead h, EjCreKind& kind) {
    if (target.unit < 0 || target.unit > 255) bad_request();
    h.lpu = uint8_t(target.unit);
    MsgBuff* head = rfc_new_request();
    MsgBuff* cur = head;
    // one numbering of objects for the whole request, as the handler reads it
    thd_obj_tab().reset();
    try {
        kind.put_before(ws, cur);
        put_common(ws, cur, h, true, kind);
        kind.put_after_common(ws, cur);
        if (kind.with_trans) rrow_put_trans_hdr(cur, trans_hdr_of_caller());
        kind.put_own(ws, cur);
    } catch (OMEx&) {
        thd_obj_tab().clear();
        free_udp_buff(head);
        throw;
    }
    thd_obj_tab().clear();
    // the target works in the caller's transaction from now on: a participant (node 0
    // or a dead node is refused before anything is sent and has nothing to end)
    TransCtl* c = curr_trans();
    if (kind.with_trans && c && call_target_alive(target.node)) create_rtrans_stub(c, uint16_t(target.node), 0);
    MsgBuff* reply = rfc_call(target.node, code, head);
    free_udp_buff(reply);
}

void ej_rmc_create(char* ws, int code, const EjCreHead& h, EjCreKind& kind) {
    if (h.npe < 0 || h.npe > PE_LIST_MAX || (h.npe && !h.pes)) bad_request();
    // the distinct nodes of the list, in order of first appearance
    std::vector<uint16_t> nodes;
    for (int i = 0; i < h.npe; i++) {
        uint16_t n = uint16_t(pe_at(h.pes, i).node);
        bool seen = false;
        for (uint16_t x : nodes) seen = seen || x == n;
        if (!seen) nodes.push_back(n);
    }
    MsgBuff* req = nullptr;
    // a node that is 0 or not alive refuses the whole call before anything is sent
    Receipt* r = rmc_begin(nodes.data(), int(nodes.size()), 0, 0, nullptr, true, &req);
    MsgBuff* cur = req;
    thd_obj_tab().reset();
    try {
        if (kind.with_trans) rrow_put_trans_hdr(cur, trans_hdr_of_caller());
        put_common(ws, cur, h, false, kind);
        kind.put_own(ws, cur);
    } catch (OMEx&) {
        thd_obj_tab().clear();
        free_udp_buff(req);
        throw;
    }
    thd_obj_tab().clear();
    TransCtl* c = curr_trans();
    if (kind.with_trans && c)
        for (uint16_t n : nodes) create_rtrans_stub(c, n, 0);
    rmc_call(r, code, req);
}

// ---- handlers

void ej_rfc_serve(MsgBuff* req, EjCreKind& kind) {
    MsgBuff* reply = call_reply_begin(req);
    {
        EjBuild b;
        kind.get_before(req, &b.tab);
        EjCreHead h{};
        std::vector<int16_t> pes;
        get_fixed(req, h, true, pes);
        get_exprs(req, &b.tab, h);
        kind.get_after_common(req, &b.tab);
        TransHdr th{};
        if (kind.with_trans) th = get_trans(req);
        kind.get_own(req, &b.tab);
        b.finish(kind, h, th);
    }
    back_to_own_trans();
    rfc_reply_send(reply);
}

void ej_rmc_serve(MsgBuff* req, EjCreKind& kind) {
    TransHdr th{};
    if (kind.with_trans) th = get_trans(req);
    EjCreHead h{};
    std::vector<int16_t> pes;
    get_fixed(req, h, false, pes);
    const int32_t at = msg_cursor(req);
    for (int i = 0; i < h.npe; i++) {
        if (pes[size_t(2 * i)] != my_node_id) continue;
        h.lpu = uint8_t(pes[size_t(2 * i + 1)]);
        msg_set_cursor(req, at);
        EjBuild b;
        kind.get_after_pes(req, &b.tab);
        get_exprs(req, &b.tab, h);
        kind.get_own(req, &b.tab);
        b.finish(kind, h, th);
    }
    MsgBuff* reply = call_reply_begin(req);
    memset(msg_bytes(reply) + MSG_HDR_SIZE, 0, 8);
    rmc_reply_send(reply, 8);
}

// ---- the filter ejector: its own field is the number of producers of its in-pipe

namespace {

struct FilterKind : EjCreKind {
    int32_t senders = 0;
    FilterKind() { with_trans = true; }
    void put_own(char*, MsgBuff*& m) override { msg_put_i4(m, senders); }
    void get_own(MsgBuff* m, RObjTab*) override {
        senders = msg_get_i4(m);
        if (senders < 0) bad_request();
    }
    DataEj* build(const EjCreHead& h) override {
        return ej_new<FilterEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter,
                                senders);
    }
};

}  // namespace

EjCreHead ej_cre_head(uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode, int npe,
                      const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num, Eval** targets,
                      Eval* filter) {
    EjCreHead h{};
    h.query = query;
    h.step = step;
    h.aim_step = aim_step;
    h.aim_pipe = aim_pipe;
    h.charset_id = int16_t(call_charset_id());
    h.mode = mode;
    h.npe = npe;
    h.pes = pes;
    h.aim_pe = aim_pe;
    h.key_num = key_num;
    h.keys = keys;
    h.target_num = target_num;
    h.targets = targets;
    h.filter = filter;
    return h;
}

void ej_put_common(char* ws, MsgBuff*& m, const EjCreHead& h, bool one_node) {
    EjCreKind none;
    put_common(ws, m, h, one_node, none);
}

void ej_get_common(MsgBuff* m, EjCreHead& h, bool one_node, std::vector<int16_t>& pes, RObjTab* tab) {
    get_fixed(m, h, one_node, pes);
    get_exprs(m, tab, h);
}

void rfc_cre_filt_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                     uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                     Eval** targets, Eval* filter, int senders) {
    FilterKind k;
    k.senders = senders;
    ej_rfc_create(ws, EJ_RFC_CRE_FILTER, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num, targets,
                          filter),
                  k);
}

void rmc_cre_filt_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                     int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num, Eval** targets,
                     Eval* filter, int senders) {
    FilterKind k;
    k.senders = senders;
    ej_rmc_create(ws, EJ_RMC_CRE_FILTER,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num, targets,
                          filter),
                  k);
}

static void _rfc_cre_filt_ej(MsgBuff*& req) {
    FilterKind k;
    ej_rfc_serve(req, k);
}

static void _rmc_cre_filt_ej(MsgBuff*& req) {
    FilterKind k;
    ej_rmc_serve(req, k);
}

void install_ej_create() {
    rfc_set_handler(EJ_RFC_CRE_FILTER, _rfc_cre_filt_ej);
    rmc_set_handler(EJ_RMC_CRE_FILTER, _rmc_cre_filt_ej);
    // the other owners' entries stay as they are
    static DistCallOps ops;
    ops = *dist_calls;
    ops.rfc_cre_filt_ej = rfc_cre_filt_ej;
    dist_calls = &ops;
}
