// ej_create_join.cpp: the creation calls of the hash join, hash link and nested-loop join
// ejectors. Every count and code a request carries is checked before it sizes an array
// or reaches an ejector; each ejector a many-node request builds reads its own
// expressions.
#include "cluster/ejectors/ej_create_join.h"

#include <vector>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/remote_call.h"
#include "cluster/ejectors/ej_create_int.h"
#include "cluster/ejectors/ej_wire_state.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/join/hash_join_ej.h"
#include "exec/join/nest_join_ej.h"
#include "exec/subquery/hash_link_ej.h"

namespace {

// Moves the kind-specific part of a creation request for a hash join, hash link or nested-loop
// join ejector between nodes. One kind object serves at either end: a sender fills it from its
// arguments and passes it with the common head to the frame, where put_own writes its fields; a
// handler starts with a fresh one, which get_own fills from the message and build turns into an
// ejector. put_own and get_own must keep the same field order and widths, since nothing in the
// message names a field. install_ej_create_join has to run before the calls can be served.
void bad_request() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

// Lets get_evals reject a count from the bytes left alone, before it allocates.
constexpr int EVAL_MIN_BYTES = 2;  // the smallest expression: an empty one
constexpr int SUBLK_MAX = 8;       // sub-link kinds 0 (EXISTS) to 8 (UNIQUE)
// ROP_MIN is only the starting value of a fresh HashLinkKind; the lower bound that codes_ok
// applies is 0, for links that compare nothing.
constexpr int ROP_MIN = 1, ROP_MAX = 6;
// Comes to 16383: that many values take 65532 bytes, while 16384 would take 65536, which wraps to
// 0 in the 16-bit length.
constexpr int MAX_CMP = 65535 / 4;  // int32 values a 16-bit block length holds

// Reads any count that must not be negative, list lengths and sender numbers alike. It sets no
// upper limit; get_evals and MAX_CMP do that where a count sizes an array.
int32_t get_count(MsgBuff* m) {
    int32_t n = msg_get_i4(m);
    if (n < 0) bad_request();
    return n;
}

// Writes no count of its own: the caller sends n first, or sends it once for two lists. A null
// list still writes n empty expressions, so the reader, which goes by the count, stays in step.
void put_evals(char* ws, MsgBuff*& m, int n, Eval** list) {
    for (int i = 0; i < n; i++) msg_put_eval(ws, m, list ? list[i] : nullptr);
}

// n expressions into an array of the current memory context, made even for none.
Eval** get_evals(MsgBuff* m, RObjTab* tab, int n) {
    // The product is taken in 64 bits so that a large n cannot wrap. With n = 1000, 1999 bytes
    // left are refused and 2000 pass; longer expressions can still run out later, while they are
    // read.
    if (uint64_t(n) * EVAL_MIN_BYTES > msg_bytes_left(m)) bad_request();
    // Room for one entry when n is 0 keeps the result a real array, so the ejector gets a non-null
    // pointer with a zero count. The array belongs to the memory context and is not freed here.
    auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(n ? n : 1)));
    for (int i = 0; i < n; i++) a[i] = msg_get_eval(m, tab);
    return a;
}

// c int32 values as a block: a 16-bit byte length, then the values.
void put_i4_block(MsgBuff*& m, const int32_t* v, int c) {
    // Three values give a length of 12 and then 12 bytes, each value low byte first whatever the
    // byte order of the machine. c must not exceed MAX_CMP, which put_own makes sure of, or the
    // length below would be cut to 16 bits.
    std::vector<uint8_t> b(size_t(c) * 4);
    for (int i = 0; i < c; i++) put_u32le(&b[size_t(i) * 4], uint32_t(v[i]));
    msg_put_ui2(m, uint16_t(b.size()));
    msg_put_any(m, b.data(), int(b.size()));
}

// Counterpart of put_i4_block. The caller already knows c from the message, so the block length
// serves as a cross-check and not as the source of the size.
std::vector<int32_t> get_i4_block(MsgBuff* m, int c) {
    uint16_t len = msg_get_ui2(m);
    // For c = 3 only a length of 12 is accepted. The second test comes before the buffer is sized
    // and filled, so a block cut short is refused here.
    if (len != 4 * c || len > msg_bytes_left(m)) bad_request();
    std::vector<uint8_t> b(len);
    msg_get_any(m, b.data(), len);
    std::vector<int32_t> v(static_cast<size_t>(c));
    // The values travel as unsigned 32-bit patterns; the cast brings a negative one back, which
    // get_own then refuses where it stands for a column position.
    for (int i = 0; i < c; i++) v[size_t(i)] = int32_t(get_u32le(&b[size_t(i) * 4]));
    return v;
}

// The caller names the last join type its ejector handles: JOIN_RIGHT for the hash join, JOIN_FULL
// for the nested-loop join. build casts the number to JType without a further test, so it relies
// on this one.
bool jtype_ok(int t, int last) { return t >= JOIN_INNER && t <= last; }

// ---- hash join

struct HashJoinKind : EjCreKind {
    Eval* join_filter = nullptr;
    // One length for both key lists, which is why it travels once, ahead of the two.
    int32_t k = 0;
    Eval** inner_keys = nullptr;
    Eval** outer_keys = nullptr;
    int32_t jtype = JOIN_INNER, inner_senders = 0, outer_senders = 0;

    // With k = 2 the message holds the join filter, the number 2, two inner keys, two outer keys,
    // the join type and the two sender counts. A bad k or join type is raised before this part
    // writes anything.
    void put_own(char* ws, MsgBuff*& m) override {
        if (k < 0 || !jtype_ok(jtype, JOIN_RIGHT)) bad_request();
        msg_put_eval(ws, m, join_filter);
        msg_put_i4(m, k);
        put_evals(ws, m, k, inner_keys);
        put_evals(ws, m, k, outer_keys);
        msg_put_i4(m, jtype);
        msg_put_i4(m, inner_senders);
        msg_put_i4(m, outer_senders);
    }
    // Reads in the order of put_own, inner keys before outer ones. The expressions are built anew
    // from the message on each call, so ejectors filled by separate reads share none of them.
    void get_own(MsgBuff* m, RObjTab* tab) override {
        join_filter = msg_get_eval(m, tab);
        k = get_count(m);
        // Each get_evals call compares k with the bytes left at that moment, so the second list is
        // measured against what remains after the first.
        inner_keys = get_evals(m, tab, k);
        outer_keys = get_evals(m, tab, k);
        jtype = msg_get_i4(m);
        if (!jtype_ok(jtype, JOIN_RIGHT)) bad_request();
        inner_senders = get_count(m);
        outer_senders = get_count(m);
    }
    DataEj* build(const EjCreHead& h) override {
        // The constructor takes the outer keys before the inner ones, the reverse of the message
        // order. Both are Eval** of the same length, so the compiler would not notice a swap.
        return ej_new<HashJoinEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                  h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, k,
                                  outer_keys, inner_keys, join_filter, JType(jtype), inner_senders, outer_senders);
    }
};

// ---- hash link

struct HashLinkKind : EjCreKind {
    Eval* link_filter = nullptr;
    int32_t sublk_type = 0, rop = ROP_MIN, c = 0;
    Eval** cmp_exprs = nullptr;
    // send_cols and send_types are set only by a sender and point to the caller's arrays; cols and
    // cmps are set only by get_own. Type numbers travel because a function address means nothing
    // in another process, and each receiver looks up its own comparison functions.
    const int* send_cols = nullptr;
    const TypeID* send_types = nullptr;
    int32_t* cols = nullptr;
    SortCmpFn* cmps = nullptr;
    int32_t k = 0;
    Eval** hash_keys = nullptr;
    int32_t setting1 = 0, setting2 = 0, outer_senders = 0, sub_senders = 0, reverse = 0;

    // EXISTS and NOT EXISTS compare no value: no comparison (0) and nothing compared
    bool codes_ok() const {
        // Operator 0 with c = 2 is refused, since there would be values but no way to compare
        // them; operator 3 with c = 0 passes. Used at both ends, and it needs sublk_type, rop and
        // c to be set already.
        return sublk_type >= 0 && sublk_type <= SUBLK_MAX && rop >= 0 && rop <= ROP_MAX && (rop > 0 || c == 0);
    }

    void put_own(char* ws, MsgBuff*& m) override {
        // The limit on c protects the 16-bit block lengths below. k needs no such limit, as its
        // list is sent as expressions and not as a block.
        if (!codes_ok() || c < 0 || c > MAX_CMP || k < 0) bad_request();
        // The two arrays are read directly by put_i4_block, unlike cmp_exprs, for which put_evals
        // accepts null.
        if (c > 0 && (!send_cols || !send_types)) bad_request();
        msg_put_eval(ws, m, link_filter);
        msg_put_i4(m, sublk_type);
        msg_put_i4(m, rop);
        msg_put_i4(m, c);
        // With c = 0 neither the expressions nor the two blocks are written, not even empty ones.
        // get_own makes the same choice from the same c; changing one side alone would shift every
        // later field.
        if (c > 0) {
            put_evals(ws, m, c, cmp_exprs);
            put_i4_block(m, send_cols, c);
            put_i4_block(m, send_types, c);
        }
        msg_put_i4(m, k);
        put_evals(ws, m, k, hash_keys);
        msg_put_i4(m, setting1);
        msg_put_i4(m, setting2);
        msg_put_i4(m, outer_senders);
        msg_put_i4(m, sub_senders);
        msg_put_i4(m, reverse);
    }
    void get_own(MsgBuff* m, RObjTab* tab) override {
        link_filter = msg_get_eval(m, tab);
        sublk_type = msg_get_i4(m);
        rop = msg_get_i4(m);
        c = get_count(m);
        // Tested only after all three numbers are in, because whether operator 0 is valid depends
        // on c. It also has to come before the arrays below are sized from c.
        if (!codes_ok() || c > MAX_CMP) bad_request();
        // With c = 0 the block below is skipped, so these make build pass null pointers whatever
        // the object held before.
        cmp_exprs = nullptr;
        cols = nullptr;
        cmps = nullptr;
        if (c > 0) {
            cmp_exprs = get_evals(m, tab, c);
            std::vector<int32_t> pos = get_i4_block(m, c);
            // Copied out of the local vector, which ends with this block, into the memory context,
            // because build hands the pointer to the ejector.
            cols = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(c)));
            for (int i = 0; i < c; i++) {
                // a position in the sub-query row
                if (pos[size_t(i)] < 0) bad_request();
                cols[i] = pos[size_t(i)];
            }
            std::vector<int32_t> types = get_i4_block(m, c);
            cmps = static_cast<SortCmpFn*>(mc_alloc(curr_mem(), sizeof(SortCmpFn) * size_t(c)));
            // Entry i of cmp_exprs, cols and cmps describes the same comparison, so the three must
            // stay in the same order.
            for (int i = 0; i < c; i++) cmps[i] = msg_sort_cmp_of(types[size_t(i)]);
        }
        k = get_count(m);
        hash_keys = get_evals(m, tab, k);
        // setting1 is not passed on by build, but it must still be read, or setting2 and the
        // counts after it would be taken from the wrong bytes.
        setting1 = msg_get_i4(m);
        setting2 = msg_get_i4(m);
        outer_senders = get_count(m);
        sub_senders = get_count(m);
        reverse = msg_get_i4(m);
    }
    DataEj* build(const EjCreHead& h) override {
        // the outer rows leave unchanged: there is nothing to evaluate over them
        if (h.target_num) bad_request();
        // Takes no target arguments, unlike the two joins. link_filter is passed separately from
        // the head's filter, and setting2 shrinks to a flag that is true for HASH_LINK_WHOLE_SET
        // alone.
        return ej_new<HashLinkEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                  h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.filter, sublk_type, rop, c, cmp_exprs,
                                  cols, cmps, k, hash_keys, link_filter, outer_senders, sub_senders, reverse,
                                  setting2 == HASH_LINK_WHOLE_SET);
    }
};

// ---- nested-loop join

struct NestJoinKind : EjCreKind {
    Eval* join_filter = nullptr;
    int32_t jtype = JOIN_INNER, inner_senders = 0, outer_senders = 0;

    // The shortest of the three layouts: filter, join type, then the inner and outer sender
    // counts. Without hash keys there is no list, and so no length to send.
    void put_own(char* ws, MsgBuff*& m) override {
        if (!jtype_ok(jtype, JOIN_FULL)) bad_request();
        msg_put_eval(ws, m, join_filter);
        msg_put_i4(m, jtype);
        msg_put_i4(m, inner_senders);
        msg_put_i4(m, outer_senders);
    }
    void get_own(MsgBuff* m, RObjTab* tab) override {
        join_filter = msg_get_eval(m, tab);
        jtype = msg_get_i4(m);
        // the ejector joins inner, left and full; a right join comes as a left one
        if (!jtype_ok(jtype, JOIN_FULL)) bad_request();
        inner_senders = get_count(m);
        outer_senders = get_count(m);
    }
    DataEj* build(const EjCreHead& h) override {
        // The sender counts go in as inner, then outer, as in the hash join; both are plain
        // integers, so a swap would compile.
        return ej_new<NestJoinEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                  h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter,
                                  join_filter, JType(jtype), inner_senders, outer_senders);
    }
};

// Shared by the one-node and many-node senders so that both fill the same fields. Only pointers
// are copied: the caller's expressions and lists must last until the create call returns.
HashJoinKind hashjoin_kind(Eval* join_filter, int k, Eval** inner_keys, Eval** outer_keys, int jtype, int inner_p,
                           int outer_p) {
    HashJoinKind x;
    x.join_filter = join_filter;
    x.k = k;
    x.inner_keys = inner_keys;
    x.outer_keys = outer_keys;
    x.jtype = jtype;
    x.inner_senders = inner_p;
    x.outer_senders = outer_p;
    return x;
}

HashLinkKind hashlink_kind(int target_num, Eval* link_filter, int sublk_type, int rop, int c, Eval** cmp_exprs,
                           int* cols, TypeID* types, int k, Eval** hash_keys, int s1, int s2, int outer_p, int sub_p,
                           int reverse) {
    // Raised while the kind is being filled, before a request is started. build repeats the test
    // because there the head comes from a message.
    if (target_num) bad_request();
    HashLinkKind x;
    x.link_filter = link_filter;
    x.sublk_type = sublk_type;
    x.rop = rop;
    x.c = c;
    x.cmp_exprs = cmp_exprs;
    x.send_cols = cols;
    x.send_types = types;
    x.k = k;
    x.hash_keys = hash_keys;
    x.setting1 = s1;
    x.setting2 = s2;
    x.outer_senders = outer_p;
    x.sub_senders = sub_p;
    x.reverse = reverse;
    return x;
}

// Leaves the join type untested; put_own does that when the request is written.
NestJoinKind nestjoin_kind(Eval* join_filter, int jtype, int inner_p, int outer_p) {
    NestJoinKind x;
    x.join_filter = join_filter;
    x.jtype = jtype;
    x.inner_senders = inner_p;
    x.outer_senders = outer_p;
    return x;
}

}  // namespace

void rfc_cre_hashjoin_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* join_filter, int hash_key_num, Eval** inner_keys,
                         Eval** outer_keys, int jtype, int inner_senders, int outer_senders) {
    // The many-node sender below differs only in its call code and in having no target argument,
    // as the node list goes in the head. A new field has to be added to both.
    HashJoinKind x =
        hashjoin_kind(join_filter, hash_key_num, inner_keys, outer_keys, jtype, inner_senders, outer_senders);
    ej_rfc_create(ws, EJ_RFC_CRE_HASHJOIN, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  x);
}

void rmc_cre_hashjoin_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* join_filter, int hash_key_num, Eval** inner_keys,
                         Eval** outer_keys, int jtype, int inner_senders, int outer_senders) {
    HashJoinKind x =
        hashjoin_kind(join_filter, hash_key_num, inner_keys, outer_keys, jtype, inner_senders, outer_senders);
    ej_rmc_create(ws, EJ_RMC_CRE_HASHJOIN,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  x);
}

void rfc_cre_hashlink_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* link_filter, int sublk_type, int rop, int cmp_num,
                         Eval** cmp_exprs, int* cmp_cols, TypeID* cmp_types, int hash_key_num, Eval** hash_keys,
                         int setting1, int setting2, int outer_senders, int sub_senders, int reverse) {
    HashLinkKind x = hashlink_kind(target_num, link_filter, sublk_type, rop, cmp_num, cmp_exprs, cmp_cols, cmp_types,
                                   hash_key_num, hash_keys, setting1, setting2, outer_senders, sub_senders, reverse);
    // The head gets a target count of 0 in place of target_num, which hashlink_kind has just shown
    // to be 0. The kind must therefore be filled first, as it is here.
    ej_rfc_create(
        ws, EJ_RFC_CRE_HASHLINK, target,
        ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, 0, targets, filter), x);
}

void rmc_cre_hashlink_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* link_filter, int sublk_type, int rop, int cmp_num,
                         Eval** cmp_exprs, int* cmp_cols, TypeID* cmp_types, int hash_key_num, Eval** hash_keys,
                         int setting1, int setting2, int outer_senders, int sub_senders, int reverse) {
    HashLinkKind x = hashlink_kind(target_num, link_filter, sublk_type, rop, cmp_num, cmp_exprs, cmp_cols, cmp_types,
                                   hash_key_num, hash_keys, setting1, setting2, outer_senders, sub_senders, reverse);
    ej_rmc_create(
        ws, EJ_RMC_CRE_HASHLINK,
        ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, 0, targets, filter), x);
}

void rfc_cre_nestjoin_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* join_filter, int jtype, int inner_senders,
                         int outer_senders) {
    NestJoinKind x = nestjoin_kind(join_filter, jtype, inner_senders, outer_senders);
    ej_rfc_create(ws, EJ_RFC_CRE_NESTJOIN, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  x);
}

void rmc_cre_nestjoin_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* join_filter, int jtype, int inner_senders,
                         int outer_senders) {
    NestJoinKind x = nestjoin_kind(join_filter, jtype, inner_senders, outer_senders);
    ej_rmc_create(ws, EJ_RMC_CRE_NESTJOIN,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  x);
}

// The kind object is local to the request, so no state passes from one creation call to the next.
// The other five handlers follow the same pattern and differ in the kind and in the one-node or
// many-node frame call.
static void _rfc_cre_hashjoin_ej(MsgBuff*& req) {
    HashJoinKind x;
    ej_rfc_serve(req, x);
}

static void _rmc_cre_hashjoin_ej(MsgBuff*& req) {
    HashJoinKind x;
    ej_rmc_serve(req, x);
}

static void _rfc_cre_hashlink_ej(MsgBuff*& req) {
    HashLinkKind x;
    ej_rfc_serve(req, x);
}

static void _rmc_cre_hashlink_ej(MsgBuff*& req) {
    HashLinkKind x;
    ej_rmc_serve(req, x);
}

static void _rfc_cre_nestjoin_ej(MsgBuff*& req) {
    NestJoinKind x;
    ej_rfc_serve(req, x);
}

static void _rmc_cre_nestjoin_ej(MsgBuff*& req) {
    NestJoinKind x;
    ej_rmc_serve(req, x);
}

// Each code must be paired with the handler of the same kind and the same call family: a
// HashLinkKind reading a hash join request would take its fields from the wrong places.
void install_ej_create_join() {
    rfc_set_handler(EJ_RFC_CRE_HASHJOIN, _rfc_cre_hashjoin_ej);
    rmc_set_handler(EJ_RMC_CRE_HASHJOIN, _rmc_cre_hashjoin_ej);
    rfc_set_handler(EJ_RFC_CRE_HASHLINK, _rfc_cre_hashlink_ej);
    rmc_set_handler(EJ_RMC_CRE_HASHLINK, _rmc_cre_hashlink_ej);
    rfc_set_handler(EJ_RFC_CRE_NESTJOIN, _rfc_cre_nestjoin_ej);
    rmc_set_handler(EJ_RMC_CRE_NESTJOIN, _rmc_cre_nestjoin_ej);
    // the other owners' entries stay as they are
    static DistCallOps ops;
    // Copies the current table first, then replaces four entries. The copy is static because
    // dist_calls keeps pointing to it after the return. On a second call dist_calls already points
    // to ops, so the copy is onto itself and the result is the same.
    ops = *dist_calls;
    ops.rmc_cre_hashjoin_ej = rmc_cre_hashjoin_ej;
    ops.rmc_cre_hashlink_ej = rmc_cre_hashlink_ej;
    ops.rmc_cre_nestjoin_ej = rmc_cre_nestjoin_ej;
    // The nested-loop join is the only one of the three whose one-node sender goes into the table
    // as well.
    ops.rfc_cre_nestjoin_ej = rfc_cre_nestjoin_ej;
    dist_calls = &ops;
}
