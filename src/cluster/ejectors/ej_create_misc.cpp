// ej_create_misc.cpp: the creation calls of the level tree, sub-query and WITH reference
// ejectors on the frame of ej_create.h, the chains of sub-query ejectors behind a host
// ejector, and the WITH query's create, prepare and clean calls, which address each
// processing element of their list on its own (the unit travels in the message header's
// tag) or carry the list themselves.
#include "cluster/ejectors/ej_create_misc.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/remote_call.h"
#include "cluster/ejectors/ej_create_int.h"
#include "cluster/transport/msg_codec.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "exec/ejector/dist_calls.h"
#include "exec/hierarchy/level_tree_ej.h"
#include "exec/subquery/sub_qry_ej.h"
#include "exec/subquery/with_qry_ej.h"
#include "nodes/nodes.h"
#include "storage/btree/btidx.h"  // g_debug_print

namespace {

void bad_request() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

constexpr int EVAL_MIN_BYTES = 2;        // an empty expression
constexpr int PE_LIST_MAX = 65535 / 4;   // the list's byte length travels in a u16

// ---- level tree

struct LevelTreeKind : EjCreKind {
    Eval** col_exprs = nullptr;
    int32_t col_num = 0;
    Eval** prior_keys = nullptr;
    Eval** child_keys = nullptr;
    int32_t link_num = 0;
    Eval *connect_cond = nullptr, *start_cond = nullptr, *row_filter = nullptr;
    bool nocycle = false;
    int32_t producers = 0;

    void put_own(char* ws, MsgBuff*& m) override {
        if (link_num < 0) bad_request();
        ej_put_evals(ws, m, col_num, col_exprs);
        msg_put_i4(m, link_num);
        for (int i = 0; i < link_num; i++) {
            msg_put_eval(ws, m, prior_keys ? prior_keys[i] : nullptr, &thd_obj_tab());
            msg_put_eval(ws, m, child_keys ? child_keys[i] : nullptr, &thd_obj_tab());
        }
        msg_put_eval(ws, m, connect_cond, &thd_obj_tab());
        msg_put_eval(ws, m, start_cond, &thd_obj_tab());
        msg_put_eval(ws, m, row_filter, &thd_obj_tab());
        msg_put_ui1(m, nocycle ? 1 : 0);
        msg_put_i4(m, producers);
    }
    void get_own(MsgBuff* m, RObjTab* tab) override {
        col_exprs = ej_get_evals(m, tab, col_num, 65535);
        link_num = msg_get_i4(m);
        if (link_num < 0 || uint64_t(link_num) * 2 * EVAL_MIN_BYTES > msg_bytes_left(m)) bad_request();
        if (link_num > 0) {
            prior_keys = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(link_num)));
            child_keys = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(link_num)));
            for (int i = 0; i < link_num; i++) {
                prior_keys[i] = msg_get_eval(m, tab);
                child_keys[i] = msg_get_eval(m, tab);
            }
        }
        connect_cond = msg_get_eval(m, tab);
        start_cond = msg_get_eval(m, tab);
        row_filter = msg_get_eval(m, tab);
        uint8_t nc = msg_get_ui1(m);
        producers = msg_get_i4(m);
        if (nc > 1 || producers < 0) bad_request();
        nocycle = nc != 0;
    }
    DataEj* build(const EjCreHead& h) override {
        return ej_new<LevelTreeEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                   h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter,
                                   col_exprs, col_num, prior_keys, child_keys, link_num, connect_cond, start_cond,
                                   row_filter, nocycle, producers);
    }
};

// ---- standalone sub-query

struct SubQryKind : EjCreKind {
    Eval* stop_cond = nullptr;
    int32_t producers = 0;
    void put_own(char* ws, MsgBuff*& m) override {
        msg_put_eval(ws, m, stop_cond, &thd_obj_tab());
        msg_put_i4(m, producers);
    }
    void get_own(MsgBuff* m, RObjTab* tab) override {
        stop_cond = msg_get_eval(m, tab);
        producers = msg_get_i4(m);
        if (producers < 0) bad_request();
    }
    DataEj* build(const EjCreHead& h) override {
        SubQryEj* e = ej_new<SubQryEj>(false, h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode),
                                       h.charset_id, h.npe, h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num,
                                       h.targets, h.filter, stop_cond, producers);
        e->bind_rownum();  // ROWNUM in its targets counts the rows this ejector reads
        return e;
    }
};

// ---- the chain's one-node form carries the host's key in front of the common block

struct ChainKind : EjCreKind {
    uint64_t host_query = 0;
    uint16_t host_step = 0;
    uint8_t host_unit = 0;
    void put_before(char*, MsgBuff*& m) override {
        msg_put_ui8(m, host_query);
        msg_put_ui2(m, host_step);
        msg_put_ui1(m, host_unit);
    }
};

// ---- WITH reference

struct WithRefKind : EjCreKind {
    uint16_t with_step = 0;
    void put_own(char*, MsgBuff*& m) override { msg_put_ui2(m, with_step); }
    void get_own(MsgBuff* m, RObjTab*) override { with_step = msg_get_ui2(m); }
    DataEj* build(const EjCreHead& h) override {
        return ej_new<WithRefEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                 h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter,
                                 with_step);
    }
};

// The thread's memory context and workspace counter while a request is read into an
// ejector's memory; put back on leaving, also on an error.
struct MemSwitch {
    Thd* t;
    MemCtx* saved_mem;
    int64_t saved_ws;
    MemSwitch(MemCtx* mem, int64_t ws_from) : t(_curr_thd), saved_mem(t->cur_mem), saved_ws(t->ws_len) {
        t->cur_mem = mem;
        t->ws_len = ws_from;
    }
    ~MemSwitch() {
        t->cur_mem = saved_mem;
        t->ws_len = saved_ws;
    }
};

// An object table of one request's reading; every reference must have found its object.
struct ReadTab {
    RObjTab tab{};
    ~ReadTab() { free_slots(); }
    void free_slots() {
        if (tab.slots) mc_free(tab.slots);
        tab.slots = nullptr;
    }
    void check() {
        if (tab.pending_left()) bad_request();
    }
};

void check_unit(int unit) {
    if (unit < 0 || unit > 255) bad_request();
}

// A many-node call to nodes[i] with the header tag tags[i] each (node 0 or a dead node
// refuses the call before anything is sent); write fills the payload once, its objects
// numbered in the thread's table.
template <class W>
void rmc_send(const std::vector<uint16_t>& nodes, const std::vector<uint8_t>& tags, int code, W write) {
    MsgBuff* req = nullptr;
    Receipt* r = rmc_begin(nodes.data(), int(nodes.size()), 0, 0, nullptr, true, &req);
    // every entry is live (a dead one was refused): entry i is element i
    for (int i = 0; i < r->live; i++) r->entries[i].tag = tags[size_t(i)];
    MsgBuff* cur = req;
    thd_obj_tab().reset();
    try {
        write(cur);
    } catch (OMEx&) {
        thd_obj_tab().clear();
        free_udp_buff(req);
        throw;
    }
    thd_obj_tab().clear();
    rmc_call(r, code, req);
}

void check_list(int n, const int16_t* list) {
    if (n < 0 || n > PE_LIST_MAX || (n && !list)) bad_request();
    for (int i = 0; i < n; i++) check_unit(pe_at(list, i).unit);
}

// One message per element of the list, addressed to its node and unit.
template <class W>
void rmc_per_unit(int n, const int16_t* list, int code, W write) {
    check_list(n, list);
    std::vector<uint16_t> nodes;
    std::vector<uint8_t> tags;
    for (int i = 0; i < n; i++) {
        nodes.push_back(uint16_t(pe_at(list, i).node));
        tags.push_back(uint8_t(pe_at(list, i).unit));
    }
    rmc_send(nodes, tags, code, write);
}

uint8_t unit_of(const MsgBuff* req) { return msg_bytes(const_cast<MsgBuff*>(req))[MSG_OFF_TAG]; }

void rmc_answer(MsgBuff* req) {
    MsgBuff* reply = call_reply_begin(req);
    memset(msg_bytes(reply) + MSG_HDR_SIZE, 0, 8);
    rmc_reply_send(reply, 8);
}

// Builds the chained sub-query ejector of the common block at the cursor behind the host
// (query, host_step, unit). Its expressions live in the host's memory, and their
// workspace is reserved after the host's own: the chain runs on the host's task with the
// host's workspace, so the host's length grows to hold both.
void build_chain(MsgBuff* req, uint64_t query, uint16_t host_step, uint8_t unit, bool one_node) {
    DataEj* host = get_data_ej(query, host_step, unit);
    // a host that started (or already took a chain) would pass rows by the new chain
    if (!host || host->running || host->chain) {
        if (g_debug_print)
            printf("Error(1155),tid:%lld, step:%d, lpu:%d\r\n", (long long)query, int(host_step), int(unit));
        om_raise2(ERR_LVL_ERROR, ERR_EJECTOR_CHAIN_CREATE);
    }
    MemSwitch sw(host->mem ? host->mem : curr_mem(), host->work_len);
    ReadTab rt;
    EjCreHead h{};
    std::vector<int16_t> pes;
    ej_get_common(req, h, one_node, pes, &rt.tab);
    rt.check();
    if (!one_node) h.lpu = unit;
    SubQryEj* chain =
        ej_new<SubQryEj>(true, h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                         h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, nullptr, 0);
    try {
        attach_subqry_chain(query, host_step, unit, chain);
    } catch (OMEx&) {
        ej_destroy(chain);
        throw;
    }
    if (sw.t->ws_len > host->work_len) host->work_len = int32_t(sw.t->ws_len);
}

}  // namespace

// ---- senders

#define EJ_HEAD ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num, \
                            targets, filter)

namespace {
LevelTreeKind ltree_kind(Eval** col_exprs, int col_num, Eval** prior_keys, Eval** child_keys, int link_num,
                         Eval* connect_cond, Eval* start_cond, Eval* row_filter, bool nocycle, int producers) {
    LevelTreeKind k;
    k.col_exprs = col_exprs;
    k.col_num = col_num;
    k.prior_keys = prior_keys;
    k.child_keys = child_keys;
    k.link_num = link_num;
    k.connect_cond = connect_cond;
    k.start_cond = start_cond;
    k.row_filter = row_filter;
    k.nocycle = nocycle;
    k.producers = producers;
    return k;
}
}  // namespace

void rfc_cre_ltree_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                      uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                      Eval** targets, Eval* filter, Eval** col_exprs, int col_num, Eval** prior_keys,
                      Eval** child_keys, int link_num, Eval* connect_cond, Eval* start_cond, Eval* row_filter,
                      bool nocycle, int producers) {
    LevelTreeKind k = ltree_kind(col_exprs, col_num, prior_keys, child_keys, link_num, connect_cond, start_cond,
                                 row_filter, nocycle, producers);
    ej_rfc_create(ws, EJ_RFC_CRE_LTREE, target, EJ_HEAD, k);
}

void rmc_cre_ltree_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                      int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                      Eval** targets, Eval* filter, Eval** col_exprs, int col_num, Eval** prior_keys,
                      Eval** child_keys, int link_num, Eval* connect_cond, Eval* start_cond, Eval* row_filter,
                      bool nocycle, int producers) {
    LevelTreeKind k = ltree_kind(col_exprs, col_num, prior_keys, child_keys, link_num, connect_cond, start_cond,
                                 row_filter, nocycle, producers);
    ej_rmc_create(ws, EJ_RMC_CRE_LTREE, EJ_HEAD, k);
}

void rfc_cre_subqry_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                       uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                       Eval** targets, Eval* filter, Eval* stop_cond, int producers) {
    SubQryKind k;
    k.stop_cond = stop_cond;
    k.producers = producers;
    ej_rfc_create(ws, EJ_RFC_CRE_SUBQRY, target, EJ_HEAD, k);
}

void rmc_cre_subqry_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                       int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                       Eval** targets, Eval* filter, Eval* stop_cond, int producers) {
    SubQryKind k;
    k.stop_cond = stop_cond;
    k.producers = producers;
    ej_rmc_create(ws, EJ_RMC_CRE_SUBQRY, EJ_HEAD, k);
}

void rfc_cre_subqry_chain(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                          uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                          int target_num, Eval** targets, Eval* filter, uint16_t host_step) {
    check_unit(target.unit);
    ChainKind k;
    k.host_query = query;
    k.host_step = host_step;
    k.host_unit = uint8_t(target.unit);
    ej_rfc_create(ws, EJ_RFC_CRE_SUBQRY_CHAIN, target, EJ_HEAD, k);
}

void rmc_cre_subqry_chain(int host_num, const int16_t* hosts, char* ws, uint64_t query, uint16_t step,
                          uint16_t aim_step, uint16_t aim_pipe, uint8_t mode, int npe, const int16_t* pes, PE aim_pe,
                          int key_num, Eval** keys, int target_num, Eval** targets, Eval* filter,
                          uint16_t host_step) {
    if (host_num < 0 || host_num > PE_LIST_MAX || (host_num && !hosts)) bad_request();
    // entries of node 0 name no host
    std::vector<int16_t> list;
    for (int i = 0; i < host_num; i++)
        if (pe_at(hosts, i).node != 0) {
            list.push_back(hosts[2 * i]);
            list.push_back(hosts[2 * i + 1]);
        }
    EjCreHead h = EJ_HEAD;
    rmc_per_unit(int(list.size() / 2), list.data(), EJ_RMC_CRE_SUBQRY_CHAIN, [&](MsgBuff*& m) {
        msg_put_ui2(m, host_step);
        ej_put_common(ws, m, h, false);
    });
}

void rmc_cre_with_ref_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, uint16_t with_step) {
    WithRefKind k;
    k.with_step = with_step;
    ej_rmc_create(ws, EJ_RMC_CRE_WITH_REF, EJ_HEAD, k);
}

#undef EJ_HEAD

void rmc_cre_with_qry_ej(char* ws, int npe, const int16_t* pes, uint64_t query, uint16_t step, int n,
                         Eval** outputs, int producers) {
    check_list(npe, pes);
    if (n < 0) bad_request();
    // the distinct nodes of the list, in order of first appearance; each builds the parts
    // of its own elements
    std::vector<uint16_t> nodes;
    for (int i = 0; i < npe; i++) {
        uint16_t node = uint16_t(pe_at(pes, i).node);
        if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    }
    rmc_send(nodes, std::vector<uint8_t>(nodes.size(), 0), EJ_RMC_CRE_WITH_QRY, [&](MsgBuff*& m) {
        msg_put_i4(m, npe);
        msg_put_ui2(m, uint16_t(4 * npe));
        for (int i = 0; i < npe; i++) {
            msg_put_ui2(m, uint16_t(pe_at(pes, i).node));
            msg_put_ui1(m, uint8_t(pe_at(pes, i).unit));
            msg_put_ui1(m, 0);
        }
        msg_put_ui8(m, query);
        msg_put_ui2(m, step);
        ej_put_evals(ws, m, n, outputs);
        msg_put_i4(m, producers);
    });
}

namespace {
void with_key_call(int npe, const int16_t* pes, uint64_t query, uint16_t step, int code) {
    rmc_per_unit(npe, pes, code, [&](MsgBuff*& m) {
        msg_put_ui8(m, query);
        msg_put_ui2(m, step);
    });
}

// The key of the WITH query's part a prepare or clean request names: (query, step, the
// request's unit).
struct PartKey {
    uint64_t query;
    uint16_t step;
    uint8_t lpu;
};
PartKey part_key_of(MsgBuff* req) {
    PartKey k;
    k.query = msg_get_ui8(req);
    k.step = msg_get_ui2(req);
    k.lpu = unit_of(req);
    return k;
}
}  // namespace

void rmc_prepare_with_qry_ej(int npe, const int16_t* pes, uint64_t query, uint16_t step) {
    with_key_call(npe, pes, query, step, EJ_RMC_PREPARE_WITH_QRY);
}

void rmc_clean_with_qry_ej(int npe, const int16_t* pes, uint64_t query, uint16_t step) {
    with_key_call(npe, pes, query, step, EJ_RMC_CLEAN_WITH_QRY);
}

// ---- handlers

static void _rfc_cre_ltree_ej(MsgBuff*& req) {
    LevelTreeKind k;
    ej_rfc_serve(req, k);
}
static void _rmc_cre_ltree_ej(MsgBuff*& req) {
    LevelTreeKind k;
    ej_rmc_serve(req, k);
}
static void _rfc_cre_subqry_ej(MsgBuff*& req) {
    SubQryKind k;
    ej_rfc_serve(req, k);
}
static void _rmc_cre_subqry_ej(MsgBuff*& req) {
    SubQryKind k;
    ej_rmc_serve(req, k);
}

static void _rfc_cre_subqry_chain(MsgBuff*& req) {
    MsgBuff* reply = call_reply_begin(req);
    uint64_t query = msg_get_ui8(req);
    uint16_t host_step = msg_get_ui2(req);
    uint8_t unit = msg_get_ui1(req);
    build_chain(req, query, host_step, unit, true);
    rfc_reply_send(reply);
}

static void _rmc_cre_subqry_chain(MsgBuff*& req) {
    uint16_t host_step = msg_get_ui2(req);
    // the host's query id is the common block's, its unit the header's
    int32_t at = msg_cursor(req);
    msg_get_ui2(req);  // the single consumer: node, unit, spare
    msg_get_ui1(req);
    msg_get_ui1(req);
    uint64_t query = msg_get_ui8(req);
    msg_set_cursor(req, at);
    build_chain(req, query, host_step, unit_of(req), false);
    rmc_answer(req);
}

static void _rmc_cre_with_qry_ej(MsgBuff*& req) {
    int32_t npe = msg_get_i4(req);
    uint16_t len = msg_get_ui2(req);
    if (npe < 0 || npe > PE_LIST_MAX || len != 4 * npe || len > msg_bytes_left(req)) bad_request();
    std::vector<PE> list(static_cast<size_t>(npe));
    for (auto& pe : list) {
        pe.node = int16_t(msg_get_ui2(req));
        pe.unit = int16_t(msg_get_ui1(req));
        msg_get_ui1(req);
    }
    uint64_t query = msg_get_ui8(req);
    uint16_t step = msg_get_ui2(req);
    const int32_t at = msg_cursor(req);
    for (const PE& pe : list) {
        if (pe.node != my_node_id) continue;
        // each part reads the outputs again, into a memory of its own
        msg_set_cursor(req, at);
        MemCtx* mem = create_link_mem(task_mem ? static_cast<MemCtx*>(task_mem) : g_mem, false);
        WithQryEj* e = nullptr;
        try {
            MemSwitch sw(mem, 0);
            ReadTab rt;
            e = ej_new<WithQryEj>(query, step, uint8_t(pe.unit), int16_t(0));
            int32_t n = 0;
            Eval** outputs = ej_get_evals(req, &rt.tab, n, 65535);
            int32_t producers = msg_get_i4(req);
            if (producers < 0) bad_request();
            rt.check();
            e->setup(n, outputs, producers);
            e->with_work_len = int32_t(sw.t->ws_len);
            e->mem = mem;
        } catch (OMEx&) {
            // the ejector takes its memory last: both go here
            if (e) ej_destroy(e);
            destroy_mem_ctx(mem);
            throw;
        }
        reg_ejector(e);
    }
    rmc_answer(req);
}

static void _rmc_prepare_with_qry_ej(MsgBuff*& req) {
    PartKey k = part_key_of(req);
    with_part_prepare(k.query, k.step, k.lpu);
    rmc_answer(req);
}

static void _rmc_clean_with_qry_ej(MsgBuff*& req) {
    // a reader still holding the part (a reference being cancelled) destroys it when done
    PartKey k = part_key_of(req);
    with_part_drop(k.query, k.step, k.lpu);
    rmc_answer(req);
}

static void _rmc_cre_with_ref_ej(MsgBuff*& req) {
    WithRefKind k;
    ej_rmc_serve(req, k);
}

void install_ej_create_misc() {
    rfc_set_handler(EJ_RFC_CRE_LTREE, _rfc_cre_ltree_ej);
    rmc_set_handler(EJ_RMC_CRE_LTREE, _rmc_cre_ltree_ej);
    rfc_set_handler(EJ_RFC_CRE_SUBQRY, _rfc_cre_subqry_ej);
    rmc_set_handler(EJ_RMC_CRE_SUBQRY, _rmc_cre_subqry_ej);
    rfc_set_handler(EJ_RFC_CRE_SUBQRY_CHAIN, _rfc_cre_subqry_chain);
    rmc_set_handler(EJ_RMC_CRE_SUBQRY_CHAIN, _rmc_cre_subqry_chain);
    rmc_set_handler(EJ_RMC_CRE_WITH_QRY, _rmc_cre_with_qry_ej);
    rmc_set_handler(EJ_RMC_PREPARE_WITH_QRY, _rmc_prepare_with_qry_ej);
    rmc_set_handler(EJ_RMC_CLEAN_WITH_QRY, _rmc_clean_with_qry_ej);
    rmc_set_handler(EJ_RMC_CRE_WITH_REF, _rmc_cre_with_ref_ej);
    static DistCallOps ops;
    ops = *dist_calls;
    ops.rfc_cre_ltree_ej = rfc_cre_ltree_ej;
    ops.rfc_cre_subqry_ej = rfc_cre_subqry_ej;
    ops.rmc_cre_subqry_chain = rmc_cre_subqry_chain;
    ops.rmc_cre_with_qry_ej = rmc_cre_with_qry_ej;
    ops.rmc_cre_with_ref_ej = rmc_cre_with_ref_ej;
    ops.rmc_prepare_with_qry_ej = rmc_prepare_with_qry_ej;
    ops.rmc_clean_with_qry_ej = rmc_clean_with_qry_ej;
    dist_calls = &ops;
}
