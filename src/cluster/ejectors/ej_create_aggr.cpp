// ej_create_aggr.cpp: the aggregate, hash group and grouping-sets ejectors' creation
// calls. Each kind writes and reads only its own fields after the common block; arrays
// travel as a u16 byte length and their elements, and the handler keeps its copies in the
// new ejector's memory (the ejectors that keep an array do so by pointer). The hash group
// and grouping-sets ejectors reserve their table state at the workspace counter the frame
// starts from 0 for each ejector.
#include "cluster/ejectors/ej_create_aggr.h"

#include <string.h>

#include "cluster/calls/remote_call.h"
#include "cluster/ejectors/ej_create_int.h"
#include "cluster/ejectors/ej_wire_state.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/group/aggr_ej.h"
#include "exec/group/grping_ej.h"
#include "exec/group/hash_grp_ej.h"

namespace {

constexpr int I4_BLOCK_MAX = 65535 / 4;  // the block's byte length travels in a u16

// u16 byte length 4n, then n i32 (none for n = 0).
void put_i4_block(MsgBuff*& m, int n, const int* a) {
    if (n < 0 || n > I4_BLOCK_MAX || (n && !a)) ej_cre_bad_request();
    msg_put_ui2(m, uint16_t(4 * n));
    for (int i = 0; i < n; i++) msg_put_i4(m, a[i]);
}

// The n i32 of a block whose byte length len was read, in the current memory context
// (null for n = 0).
int32_t* get_i4s(MsgBuff* m, uint16_t len, int n) {
    if (n < 0 || len != 4 * uint32_t(n) || len > msg_bytes_left(m)) ej_cre_bad_request();
    if (!n) return nullptr;
    auto* a = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(n)));
    for (int i = 0; i < n; i++) a[i] = msg_get_i4(m);
    return a;
}

// A block of exactly n i32.
int32_t* get_i4_block(MsgBuff* m, int n) { return get_i4s(m, msg_get_ui2(m), n); }

int32_t get_count(MsgBuff* m) {
    int32_t n = msg_get_i4(m);
    if (n < 0) ej_cre_bad_request();
    return n;
}

// ---- the aggregate ejector: one aggregate number and one DISTINCT flag per target, the
// producers of in-pipe 1 and the mode.
struct AggrKind : EjCreKind {
    int32_t n = 0;  // the target count: the sender's, or the request's on the handler
    int32_t* ids = nullptr;
    bool* distinct = nullptr;
    int32_t senders = 0, mode = 0;
    AggrKind() = default;
    AggrKind(int t, int32_t* a, bool* d, int s, int md) : n(t), ids(a), distinct(d), senders(s), mode(md) {}

    void put_own(char*, MsgBuff*& m) override {
        if (n > 65535 || senders < 0) ej_cre_bad_request();
        put_i4_block(m, n, ids);
        msg_put_ui2(m, uint16_t(n));
        for (int i = 0; i < n; i++) msg_put_ui1(m, distinct && distinct[i] ? 1 : 0);
        msg_put_i4(m, senders);
        msg_put_i4(m, mode);
    }
    void get_own(MsgBuff* m, RObjTab*) override {
        // the arrays are the target count long; build checks that against the head
        uint16_t len = msg_get_ui2(m);
        n = len / 4;
        ids = get_i4s(m, len, n);
        len = msg_get_ui2(m);
        if (len != uint32_t(n) || len > msg_bytes_left(m)) ej_cre_bad_request();
        distinct = n ? static_cast<bool*>(mc_alloc(curr_mem(), sizeof(bool) * size_t(n))) : nullptr;
        for (int i = 0; i < n; i++) {
            uint8_t f = msg_get_ui1(m);
            if (f > 1) ej_cre_bad_request();
            distinct[i] = f != 0;
        }
        senders = get_count(m);
        mode = msg_get_i4(m);
        // the ejector would take any other mode for partial, which the request did not ask
        if (mode < AGGR_EJ_COMPLETE || mode > AGGR_EJ_MERGE) ej_cre_bad_request();
    }
    DataEj* build(const EjCreHead& h) override {
        if (n != h.target_num) ej_cre_bad_request();
        return ej_new<AggrEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                              h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, ids,
                              distinct, senders, mode);
    }
};

// ---- the hash group ejector: k, c, a, the aggregate numbers, the producers of in-pipe
// 1, the bucket count and the mode.
struct HashGrpKind : EjCreKind {
    int32_t k = 0, c = 0, a = 0;
    int32_t* ids = nullptr;
    int32_t senders = 0, buckets = 0, mode = 0;

    void put_own(char*, MsgBuff*& m) override {
        if (k < 0 || c < 0 || senders < 0) ej_cre_bad_request();
        msg_put_i4(m, k);
        msg_put_i4(m, c);
        msg_put_i4(m, a);
        put_i4_block(m, a, ids);
        msg_put_i4(m, senders);
        msg_put_i4(m, buckets);
        msg_put_i4(m, mode);
    }
    void get_own(MsgBuff* m, RObjTab*) override {
        k = get_count(m);
        c = get_count(m);
        a = get_count(m);
        ids = get_i4_block(m, a);
        senders = get_count(m);
        buckets = msg_get_i4(m);
        mode = msg_get_i4(m);
    }
    DataEj* build(const EjCreHead& h) override {
        return ej_new<HashGrpEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                 h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, k, c,
                                 a, ids, senders, buckets, mode);
    }
};

// ---- the grouping-sets ejector: k, c, a, the key type ids, the aggregate numbers, the
// cores, then the bucket count before the producers of in-pipe 1.
struct GrpingKind : EjCreKind {
    int32_t k = 0, c = 0, a = 0;
    int32_t* key_types = nullptr;
    int32_t* ids = nullptr;
    int32_t core_num = 0;
    GroupingCore* cores = nullptr;
    uint32_t buckets = 0;
    int32_t senders = 0;

    void put_own(char*, MsgBuff*& m) override {
        if (c < 0 || core_num < 0 || (core_num && !cores) || senders < 0) ej_cre_bad_request();
        msg_put_i4(m, k);
        msg_put_i4(m, c);
        msg_put_i4(m, a);
        put_i4_block(m, k, key_types);
        put_i4_block(m, a, ids);
        msg_put_i4(m, core_num);
        msg_put_grping_cores(m, core_num, cores);
        msg_put_ui4(m, buckets);
        msg_put_i4(m, senders);
    }
    void get_own(MsgBuff* m, RObjTab*) override {
        k = get_count(m);
        c = get_count(m);
        a = get_count(m);
        key_types = get_i4_block(m, k);
        ids = get_i4_block(m, a);
        core_num = get_count(m);
        cores = msg_get_grping_cores(m, core_num);
        buckets = msg_get_ui4(m);
        senders = get_count(m);
    }
    DataEj* build(const EjCreHead& h) override {
        return ej_new<GroupingEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                  h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, k, c,
                                  a, key_types, ids, senders, core_num, cores, buckets);
    }
};

}  // namespace

void rfc_cre_aggr_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                     uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                     int target_num, Eval** targets, Eval* filter, int* aggr_ids, bool* distinct, int senders,
                     int mode) {
    AggrKind kd(target_num, aggr_ids, distinct, senders, mode);
    ej_rfc_create(ws, EJ_RFC_CRE_AGGR, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, eje_mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  kd);
}

void rmc_cre_aggr_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t eje_mode,
                     int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num, Eval** targets,
                     Eval* filter, int* aggr_ids, bool* distinct, int senders, int mode) {
    AggrKind kd(target_num, aggr_ids, distinct, senders, mode);
    ej_rmc_create(ws, EJ_RMC_CRE_AGGR,
                  ej_cre_head(query, step, aim_step, aim_pipe, eje_mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  kd);
}

static void _rfc_cre_aggr_ej(MsgBuff*& req) {
    AggrKind kd;
    ej_rfc_serve(req, kd);
}

static void _rmc_cre_aggr_ej(MsgBuff*& req) {
    AggrKind kd;
    ej_rmc_serve(req, kd);
}

namespace {

HashGrpKind hashgrp_kind(int k, int c, int a, int* aggr_ids, int senders, int buckets, int mode) {
    HashGrpKind kd;
    kd.k = k;
    kd.c = c;
    kd.a = a;
    kd.ids = aggr_ids;
    kd.senders = senders;
    kd.buckets = buckets;
    kd.mode = mode;
    return kd;
}

GrpingKind grping_kind(int k, int c, int a, int* key_types, int* aggr_ids, int core_num, GroupingCore* cores,
                       int senders, unsigned int buckets) {
    GrpingKind kd;
    kd.k = k;
    kd.c = c;
    kd.a = a;
    kd.key_types = key_types;
    kd.ids = aggr_ids;
    kd.core_num = core_num;
    kd.cores = cores;
    kd.senders = senders;
    kd.buckets = buckets;
    return kd;
}

}  // namespace

void rfc_cre_hashgrp_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                        int target_num, Eval** targets, Eval* filter, int k, int c, int a, int* aggr_ids,
                        int senders, int buckets, int mode) {
    HashGrpKind kd = hashgrp_kind(k, c, a, aggr_ids, senders, buckets, mode);
    ej_rfc_create(ws, EJ_RFC_CRE_HASHGRP, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, eje_mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  kd);
}

void rmc_cre_hashgrp_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                        int target_num, Eval** targets, Eval* filter, int k, int c, int a, int* aggr_ids,
                        int senders, int buckets, int mode) {
    HashGrpKind kd = hashgrp_kind(k, c, a, aggr_ids, senders, buckets, mode);
    ej_rmc_create(ws, EJ_RMC_CRE_HASHGRP,
                  ej_cre_head(query, step, aim_step, aim_pipe, eje_mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  kd);
}

static void _rfc_cre_hashgrp_ej(MsgBuff*& req) {
    HashGrpKind kd;
    ej_rfc_serve(req, kd);
}

static void _rmc_cre_hashgrp_ej(MsgBuff*& req) {
    HashGrpKind kd;
    ej_rmc_serve(req, kd);
}

void rfc_cre_grping_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                       uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                       int target_num, Eval** targets, Eval* filter, int k, int c, int a, int* key_types,
                       int* aggr_ids, int core_num, GroupingCore* cores, int senders, unsigned int buckets) {
    GrpingKind kd = grping_kind(k, c, a, key_types, aggr_ids, core_num, cores, senders, buckets);
    ej_rfc_create(ws, EJ_RFC_CRE_GRPING, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, eje_mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  kd);
}

void rmc_cre_grping_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                       uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                       int target_num, Eval** targets, Eval* filter, int k, int c, int a, int* key_types,
                       int* aggr_ids, int core_num, GroupingCore* cores, int senders, unsigned int buckets) {
    GrpingKind kd = grping_kind(k, c, a, key_types, aggr_ids, core_num, cores, senders, buckets);
    ej_rmc_create(ws, EJ_RMC_CRE_GRPING,
                  ej_cre_head(query, step, aim_step, aim_pipe, eje_mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  kd);
}

static void _rfc_cre_grping_ej(MsgBuff*& req) {
    GrpingKind kd;
    ej_rfc_serve(req, kd);
}

static void _rmc_cre_grping_ej(MsgBuff*& req) {
    GrpingKind kd;
    ej_rmc_serve(req, kd);
}

void install_ej_create_aggr() {
    rfc_set_handler(EJ_RFC_CRE_AGGR, _rfc_cre_aggr_ej);
    rmc_set_handler(EJ_RMC_CRE_AGGR, _rmc_cre_aggr_ej);
    rfc_set_handler(EJ_RFC_CRE_HASHGRP, _rfc_cre_hashgrp_ej);
    rmc_set_handler(EJ_RMC_CRE_HASHGRP, _rmc_cre_hashgrp_ej);
    rfc_set_handler(EJ_RFC_CRE_GRPING, _rfc_cre_grping_ej);
    rmc_set_handler(EJ_RMC_CRE_GRPING, _rmc_cre_grping_ej);
    // the other owners' entries stay as they are
    static DistCallOps ops;
    ops = *dist_calls;
    ops.rfc_cre_aggr_ej = rfc_cre_aggr_ej;
    ops.rmc_cre_aggr_ej = rmc_cre_aggr_ej;
    ops.rfc_cre_hashgrp_ej = rfc_cre_hashgrp_ej;
    ops.rmc_cre_hashgrp_ej = rmc_cre_hashgrp_ej;
    ops.rfc_cre_grping_ej = rfc_cre_grping_ej;
    dist_calls = &ops;
}
