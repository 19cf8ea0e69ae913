// ej_create_idx.cpp: the creation calls of the index join, index sub-link and set
// operation ejectors. Every count, range and type number a request carries is checked
// before it sizes or names anything, and a plan must be of the kind its ejector probes.
#include "cluster/ejectors/ej_create_idx.h"

#include <string.h>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/plan_wire_msg.h"
#include "cluster/calls/remote_call.h"
#include "cluster/ejectors/ej_create_int.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/join/idx_join_ej.h"
#include "exec/row_set/set_oper_ej.h"
#include "exec/scan/idx_scan_keys.h"
#include "exec/subquery/idx_link_ej.h"
#include "exec/subquery/index_link.h"
#include "types/registry.h"
#include "types/seams/udt_lookup.h"

namespace {

// Every check in this file ends here, and the callers count on it not returning: cmp_of_type_id
// uses t->cmp and get_plan hands out its pointer straight after a failed test would have raised.
void bad_request() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

// A lower bound on what one expression takes up in a message. The readers multiply a count by it
// to refuse counts that the remaining bytes cannot hold, before allocating for them.
constexpr int EVAL_MIN_BYTES = 2;           // an empty expression
// The quotient is 16383, whose block is 65532 bytes long. One value more would make 65536, which a
// u16 would carry as 0.
constexpr int BLOCK_COUNT_MAX = 65535 / 4;  // i4 values a u16 byte length can announce

// Reads a count and bounds it by the bytes that follow it; per is the least number of bytes one
// counted element needs. The product is taken in 64 bits so that a large count cannot wrap below
// the limit. With per 4 and 10 bytes left, a count of 3 needs 12 and is refused, while 2 passes.
int32_t get_count(MsgBuff* m, uint32_t per) {
    int32_t n = msg_get_i4(m);
    if (n < 0 || uint64_t(n) * per > msg_bytes_left(m)) bad_request();
    return n;
}

// n expressions (their count read before) into an array of the current memory context,
// made even for none.
Eval** get_n_evals(MsgBuff* m, RObjTab* tab, int32_t n) {
    // The test is made again for each list because the bytes left shrink as lists are read: a
    // count that was plausible before the first list may not be before the second.
    if (uint64_t(n) * EVAL_MIN_BYTES > msg_bytes_left(m)) bad_request();
    auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(n > 0 ? n : 1)));
    // A raise part way through needs no cleanup here, since the array lies in the new ejector's
    // memory, which the frame frees on failure.
    for (int i = 0; i < n; i++) a[i] = msg_get_eval(m, tab);
    return a;
}

// Writes no count, so the caller must have sent one. A null list still sends n empty expressions,
// which keeps the reader, who expects n of them, in step. Objects are numbered in the thread's
// table shared by the whole request.
void put_n_evals(char* ws, MsgBuff*& m, int n, Eval** list) {
    for (int i = 0; i < n; i++) msg_put_eval(ws, m, list ? list[i] : nullptr, &thd_obj_tab());
}

// A data block of n i32 values: u16 byte length, then the values.
void put_i4_block(MsgBuff*& m, int n, const int32_t* v) {
    // A null array is refused even for n = 0, so callers leave the block out when there is nothing
    // to send. They also rule out a negative n beforehand.
    if (n > BLOCK_COUNT_MAX || !v) bad_request();
    msg_put_ui2(m, uint16_t(4 * n));
    for (int i = 0; i < n; i++) msg_put_i4(m, v[i]);
}

// Reads the counterpart of put_i4_block. The count is known from an earlier field, and the
// announced length has to agree with it: for n = 3 only a length of 12 is accepted. The caller
// caps n at BLOCK_COUNT_MAX first, so 4 * n cannot overflow.
int32_t* get_i4_block(MsgBuff* m, int n) {
    uint16_t len = msg_get_ui2(m);
    if (len != 4 * n || len > msg_bytes_left(m)) bad_request();
    auto* v = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(n)));
    for (int i = 0; i < n; i++) v[i] = msg_get_i4(m);
    return v;
}

// The raw comparator of a type number: a built-in type, the cursor type or a
// user-defined type. A number that names no type with a comparator cannot be compared by.
SortCmpFn cmp_of_type_id(int32_t id) {
    // The range test must come before the table lookup, as the number comes from the message and
    // would otherwise index outside sys_dtypes. A number that falls in none of the three ranges
    // leaves t null.
    TType* t = nullptr;
    if (id >= 0 && id < SYS_DTYPE_SLOTS) t = sys_dtypes[id];
    else if (id == TYPE_REFCUR) t = SysTypeRefCur;
    else if (id >= TYPE_UDT_FIRST) t = get_udt(id);
    // One test covers a number without a type and a type without a comparator.
    if (!t || !t->cmp) bad_request();
    return t->cmp;
}

// Turns a null plan into an error, so that callers may read the plan's tag at once.
Scan* get_plan(MsgBuff* m, RObjTab* tab) {
    Scan* s = msg_get_plan(m, tab);
    if (!s) bad_request();
    return s;
}

// ---- index join: the plan first (one-node) or after the consumer list (many-node)

struct IdxJoinKind : EjCreKind {
    // On the sender the pointers below are the caller's own; on the handler they point to what the
    // readers rebuilt in the new ejector's memory.
    Scan* index = nullptr;
    int32_t probe_num = 0;
    Eval** probe_keys = nullptr;
    // One count serves both outer_keys and index_keys, so the two lists have the same length.
    int32_t hash_num = 0;
    Eval** outer_keys = nullptr;
    Eval** index_keys = nullptr;
    Eval* join_cond = nullptr;
    int32_t jtype = 0;
    int32_t producers = 0;
    // Makes the frame send the transaction header along with the request.
    IdxJoinKind() { with_trans = true; }

    // Shared by both hooks below, as the plan has a different place in the two request forms but
    // the same encoding.
    void put_plan(char* ws, MsgBuff*& m) {
        if (!index) bad_request();
        msg_put_plan(ws, m, index, &thd_obj_tab());
    }
    // The tag is tested as soon as the plan is rebuilt, before the fields behind it are read.
    void get_plan_checked(MsgBuff* m, RObjTab* tab) {
        index = get_plan(m, tab);
        if (index->tag != TAG_BT_IDX_SCAN) bad_request();  // the ejector probes a B-tree index
    }
    // The frame calls the "before" pair for one-node requests only and the "after_pes" pair for
    // many-node requests only. Overriding both therefore puts the plan into each request once, not
    // twice.
    void put_before(char* ws, MsgBuff*& m) override { put_plan(ws, m); }
    void get_before(MsgBuff* m, RObjTab* tab) override { get_plan_checked(m, tab); }
    void put_after_pes(char* ws, MsgBuff*& m) override { put_plan(ws, m); }
    void get_after_pes(MsgBuff* m, RObjTab* tab) override { get_plan_checked(m, tab); }
    // The fields carry no names on the wire, so get_own must read them in exactly this order and
    // width. A field added here has to be added there at the same position.
    void put_own(char* ws, MsgBuff*& m) override {
        if (probe_num < 0 || hash_num < 0) bad_request();
        ej_put_evals(ws, m, probe_num, probe_keys);
        // The hash count is written by itself because the two lists after it share it.
        msg_put_i4(m, hash_num);
        put_n_evals(ws, m, hash_num, outer_keys);
        put_n_evals(ws, m, hash_num, index_keys);
        msg_put_eval(ws, m, join_cond, &thd_obj_tab());
        msg_put_i4(m, jtype);
        msg_put_i4(m, producers);
    }
    void get_own(MsgBuff* m, RObjTab* tab) override {
        probe_keys = ej_get_evals(m, tab, probe_num, 65535);
        // Each hash key stands for two expressions, one in either list, hence at least 4 bytes: a
        // count of 10 needs 40 bytes left.
        hash_num = get_count(m, 2 * EVAL_MIN_BYTES);
        outer_keys = get_n_evals(m, tab, hash_num);
        index_keys = get_n_evals(m, tab, hash_num);
        join_cond = msg_get_eval(m, tab);
        jtype = msg_get_i4(m);
        producers = msg_get_i4(m);
        // The sender does not test the join type; this is where it is held to 0 through 3. Raising
        // here comes before build, so no ejector has been constructed yet.
        if (jtype < 0 || jtype > 3 || producers < 0) bad_request();
    }
    // Both key lists have the type Eval**, so exchanging them would still compile. The wire and
    // idxjoin_kind put the arriving side first, the constructor the index side.
    DataEj* build(const EjCreHead& h) override {
        // the ejector takes the index side's keys before the arriving side's
        return ej_new<IdxJoinEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                 h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, index,
                                 probe_num, probe_keys, hash_num, index_keys, outer_keys, join_cond, jtype, producers);
    }
};

// ---- index sub-link: everything after the common block (and the transaction header)

constexpr int SUBLK_MAX = 8;  // EXISTS .. UNIQUE
// Inclusive upper bound; get_own takes 0 through 6.
constexpr int ROP_MAX = 6;    // "=" .. "<>"

// The plan travels among the kind's own fields in both request forms, so no other hook is
// overridden. The cmp_ arrays run in parallel, cmp_num long; of the last two, each side fills one
// and leaves the other null.
struct IdxLinkKind : EjCreKind {
    int32_t kind = 0, rop = 0;
    Scan* scan = nullptr;
    int32_t probe_num = 0;
    Eval** probe_keys = nullptr;
    int32_t cmp_num = 0;
    Eval** cmp_exprs = nullptr;
    int32_t* cmp_cols = nullptr;
    // Type numbers travel in place of comparators, because a function's address means nothing in
    // another node's process.
    TypeID* cmp_types = nullptr;  // sender
    // Looked up from the received type numbers by cmp_of_type_id, entry by entry.
    SortCmpFn* cmp_funcs = nullptr;  // handler
    int32_t hash_num = 0;
    Eval** hash_exprs = nullptr;
    // dir decides which plan shapes get_own accepts: 0 when sub-query rows arrive, anything else
    // when main rows do.
    int32_t setting = 0, producers = 0, dir = 0;
    Eval* link_cond = nullptr;  // the common filter, for the argument the ejector ignores
    IdxLinkKind() { with_trans = true; }

    void put_own(char* ws, MsgBuff*& m) override {
        if (!scan || probe_num < 0 || cmp_num < 0 || hash_num < 0) bad_request();
        msg_put_i4(m, kind);
        msg_put_i4(m, rop);
        msg_put_plan(ws, m, scan, &thd_obj_tab());
        ej_put_evals(ws, m, probe_num, probe_keys);
        msg_put_i4(m, cmp_num);
        // With no comparisons, the expressions and both blocks are left out entirely, without even
        // a length word; the reader skips them on the same condition. This also lets a sender pass
        // null arrays, which put_i4_block would refuse.
        if (cmp_num > 0) {
            put_n_evals(ws, m, cmp_num, cmp_exprs);
            put_i4_block(m, cmp_num, cmp_cols);
            put_i4_block(m, cmp_num, cmp_types);
        }
        ej_put_evals(ws, m, hash_num, hash_exprs);
        msg_put_i4(m, setting);
        msg_put_i4(m, producers);
        msg_put_i4(m, dir);
    }
    void get_own(MsgBuff* m, RObjTab* tab) override {
        kind = msg_get_i4(m);
        rop = msg_get_i4(m);
        // Tested before the plan is rebuilt, so a bad number costs no further work.
        if (kind < 0 || kind > SUBLK_MAX || rop < 0 || rop > ROP_MAX) bad_request();
        scan = get_plan(m, tab);
        probe_keys = ej_get_evals(m, tab, probe_num, 65535);
        // One comparison takes an expression of at least 2 bytes, a 4-byte column and a 4-byte
        // type number, 10 in all. A count of 5 is refused when fewer than 50 bytes are left.
        cmp_num = get_count(m, EVAL_MIN_BYTES + 8);
        // A larger count could not have been announced in a block's u16 length, and the cap keeps
        // 4 * n in range in get_i4_block.
        if (cmp_num > BLOCK_COUNT_MAX) bad_request();
        if (cmp_num > 0) {
            cmp_exprs = get_n_evals(m, tab, cmp_num);
            cmp_cols = get_i4_block(m, cmp_num);
            int32_t* types = get_i4_block(m, cmp_num);
            cmp_funcs = static_cast<SortCmpFn*>(mc_alloc(curr_mem(), sizeof(SortCmpFn) * size_t(cmp_num)));
            for (int i = 0; i < cmp_num; i++) {
                if (cmp_cols[i] < 0) bad_request();
                cmp_funcs[i] = cmp_of_type_id(types[i]);
            }
            // The type numbers are needed only for the lookup. Without this they would stay
            // allocated as long as the ejector's memory does.
            mc_free(types);
        }
        hash_exprs = ej_get_evals(m, tab, hash_num, 65535);
        setting = msg_get_i4(m);
        producers = msg_get_i4(m);
        dir = msg_get_i4(m);
        if (producers < 0) bad_request();
        // the arriving keys position a B-tree index: the scan itself (sub-query rows
        // arriving), or one under the sub-query's plan (main rows arriving)
        bool index_there = dir ? scan->tag == TAG_BT_IDX_SCAN || index_scan_under(scan) : scan->tag == TAG_BT_IDX_SCAN;
        // An index scan below another plan node passes only with a nonzero dir; with dir 0 the
        // index scan must be the top node.
        if (!index_there) bad_request();
    }
    // Hands over the resolved comparators, not the type numbers. The common filter is passed
    // twice: once in its usual place and once for the argument noted at link_cond.
    DataEj* build(const EjCreHead& h) override {
        return ej_new<IdxLinkEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                 h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, kind,
                                 rop, cmp_num, cmp_exprs, cmp_cols, cmp_funcs, hash_num, hash_exprs, h.filter, setting,
                                 producers, dir, scan, probe_num, probe_keys);
    }
};

// ---- set operation

struct SetOperKind : EjCreKind {
    // with_trans keeps its default here, so a set operation request carries no transaction header.
    int32_t op = 0;
    bool all = false;
    int32_t producers1 = 0, producers2 = 0;
    // Nothing is checked on this side. A bad value is refused by the handler, and the sender
    // raises the error that the node answers.
    void put_own(char*, MsgBuff*& m) override {
        msg_put_i4(m, op);
        msg_put_ui1(m, all ? 1 : 0);
        msg_put_i4(m, producers1);
        msg_put_i4(m, producers2);
    }
    void get_own(MsgBuff* m, RObjTab*) override {
        op = msg_get_i4(m);
        // Kept as the raw byte until the check below, so that a 2 is refused and not taken for
        // true.
        uint8_t a = msg_get_ui1(m);
        producers1 = msg_get_i4(m);
        producers2 = msg_get_i4(m);
        // an unknown operation would send nothing, silently
        if (op < SETOP_UNION || op > SETOP_EXCEPT || a > 1 || producers1 < 0 || producers2 < 0) bad_request();
        all = a != 0;
    }
    DataEj* build(const EjCreHead& h) override {
        return ej_new<SetOperEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                 h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, op,
                                 all, producers1, producers2);
    }
};

// Used by the senders only. The arrays are borrowed, not copied, so they must last until the
// create call returns. The parameters follow the senders' order, with the arriving side's keys
// ahead of the index side's.
IdxJoinKind idxjoin_kind(Scan* index, int probe_num, Eval** probe_keys, int hash_num, Eval** outer_keys,
                         Eval** index_keys, Eval* join_cond, int jtype, int producers) {
    IdxJoinKind k;
    k.index = index;
    k.probe_num = probe_num;
    k.probe_keys = probe_keys;
    k.hash_num = hash_num;
    k.outer_keys = outer_keys;
    k.index_keys = index_keys;
    k.join_cond = join_cond;
    k.jtype = jtype;
    k.producers = producers;
    return k;
}

// cmp_funcs stays null, as only the handler has a use for it. The parameter order differs from the
// order of the fields and of the wire, which is why each field is set by name.
IdxLinkKind idxlink_kind(int kind, int rop, int cmp_num, Eval** cmp_exprs, int* cmp_cols, TypeID* cmp_types,
                         int hash_num, Eval** hash_exprs, int setting, int producers, int dir, Scan* scan,
                         int probe_num, Eval** probe_keys) {
    IdxLinkKind k;
    k.kind = kind;
    k.rop = rop;
    k.cmp_num = cmp_num;
    k.cmp_exprs = cmp_exprs;
    k.cmp_cols = cmp_cols;
    k.cmp_types = cmp_types;
    k.hash_num = hash_num;
    k.hash_exprs = hash_exprs;
    k.setting = setting;
    k.producers = producers;
    k.dir = dir;
    k.scan = scan;
    k.probe_num = probe_num;
    k.probe_keys = probe_keys;
    return k;
}

SetOperKind setoper_kind(int op, bool all, int producers1, int producers2) {
    SetOperKind k;
    k.op = op;
    k.all = all;
    k.producers1 = producers1;
    k.producers2 = producers2;
    return k;
}

}  // namespace

// Picks up its arguments by name from the function it stands in, so each of the six senders must
// keep these exact parameter names. The mode here is the distribution mode, not a property of the
// kind.
#define EJ_HEAD ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num, \
                            targets, filter)

void rfc_cre_idxjoin_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, Scan* index, int probe_num, Eval** probe_keys, int hash_num,
                        Eval** outer_hash_keys, Eval** index_hash_keys, Eval* join_cond, int jtype, int producers) {
    // The kind needs a name because the frame takes it by non-const reference, which cannot bind
    // to a temporary. It lives on this stack frame for the whole exchange, since the call returns
    // only when the ejector is registered or an error is raised.
    IdxJoinKind k = idxjoin_kind(index, probe_num, probe_keys, hash_num, outer_hash_keys, index_hash_keys, join_cond,
                                 jtype, producers);
    ej_rfc_create(ws, EJ_RFC_CRE_IDXJOIN, target, EJ_HEAD, k);
}

void rmc_cre_idxjoin_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                        int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, Scan* index, int probe_num, Eval** probe_keys, int hash_num,
                        Eval** outer_hash_keys, Eval** index_hash_keys, Eval* join_cond, int jtype, int producers) {
    IdxJoinKind k = idxjoin_kind(index, probe_num, probe_keys, hash_num, outer_hash_keys, index_hash_keys, join_cond,
                                 jtype, producers);
    // Takes no target: the nodes come from the consumer list in the head.
    ej_rmc_create(ws, EJ_RMC_CRE_IDXJOIN, EJ_HEAD, k);
}

void rfc_cre_idxlink_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, int kind, int rop, int cmp_num, Eval** cmp_exprs, int* cmp_cols,
                        TypeID* cmp_types, int hash_num, Eval** hash_exprs, int setting, int producers, int dir,
                        Scan* scan, int probe_num, Eval** probe_keys) {
    IdxLinkKind k = idxlink_kind(kind, rop, cmp_num, cmp_exprs, cmp_cols, cmp_types, hash_num, hash_exprs, setting,
                                 producers, dir, scan, probe_num, probe_keys);
    ej_rfc_create(ws, EJ_RFC_CRE_IDXLINK, target, EJ_HEAD, k);
}

void rmc_cre_idxlink_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                        int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, int kind, int rop, int cmp_num, Eval** cmp_exprs, int* cmp_cols,
                        TypeID* cmp_types, int hash_num, Eval** hash_exprs, int setting, int producers, int dir,
                        Scan* scan, int probe_num, Eval** probe_keys) {
    IdxLinkKind k = idxlink_kind(kind, rop, cmp_num, cmp_exprs, cmp_cols, cmp_types, hash_num, hash_exprs, setting,
                                 producers, dir, scan, probe_num, probe_keys);
    ej_rmc_create(ws, EJ_RMC_CRE_IDXLINK, EJ_HEAD, k);
}

void rfc_cre_setoper_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, int op, bool all, int producers1, int producers2) {
    SetOperKind k = setoper_kind(op, all, producers1, producers2);
    ej_rfc_create(ws, EJ_RFC_CRE_SETOPER, target, EJ_HEAD, k);
}

void rmc_cre_setoper_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                        int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, int op, bool all, int producers1, int producers2) {
    SetOperKind k = setoper_kind(op, all, producers1, producers2);
    ej_rmc_create(ws, EJ_RMC_CRE_SETOPER, EJ_HEAD, k);
}

#undef EJ_HEAD

// Handlers: a request that does not read back whole, names a kind, operator, join
// type or type number outside its range, or carries a plan of the wrong kind is ERR_RPC_PARAM_BAD
// and builds nothing.
static void _rfc_cre_idxjoin_ej(MsgBuff*& req) {
    // Starts empty; the readers fill it from the request before build uses it.
    IdxJoinKind k;
    ej_rfc_serve(req, k);
}
static void _rmc_cre_idxjoin_ej(MsgBuff*& req) {
    IdxJoinKind k;
    // The frame reads the fields again for each ejector it builds on this node, into this same
    // object. The readers must therefore allocate new arrays on each pass, as those of the pass
    // before belong to the previous ejector's memory.
    ej_rmc_serve(req, k);
}
static void _rfc_cre_idxlink_ej(MsgBuff*& req) {
    IdxLinkKind k;
    ej_rfc_serve(req, k);
}
static void _rmc_cre_idxlink_ej(MsgBuff*& req) {
    IdxLinkKind k;
    // Each pass reads the same request, so cmp_num is the same every time. When it is 0, the cmp_
    // pointers remain null from construction.
    ej_rmc_serve(req, k);
}
static void _rfc_cre_setoper_ej(MsgBuff*& req) {
    SetOperKind k;
    ej_rfc_serve(req, k);
}
static void _rmc_cre_setoper_ej(MsgBuff*& req) {
    SetOperKind k;
    ej_rmc_serve(req, k);
}

void install_ej_create_idx() {
    rfc_set_handler(EJ_RFC_CRE_IDXJOIN, _rfc_cre_idxjoin_ej);
    rmc_set_handler(EJ_RMC_CRE_IDXJOIN, _rmc_cre_idxjoin_ej);
    rfc_set_handler(EJ_RFC_CRE_IDXLINK, _rfc_cre_idxlink_ej);
    rmc_set_handler(EJ_RMC_CRE_IDXLINK, _rmc_cre_idxlink_ej);
    rfc_set_handler(EJ_RFC_CRE_SETOPER, _rfc_cre_setoper_ej);
    rmc_set_handler(EJ_RMC_CRE_SETOPER, _rmc_cre_setoper_ej);
    // Static because dist_calls keeps pointing to it after this function returns.
    static DistCallOps ops;
    // The copy comes before the assignments, so the entries other installers have set survive and
    // only those named below change. A repeated call copies whichever table is then in force.
    ops = *dist_calls;
    // Only the many-node senders go into the table; the one-node senders are not set here.
    ops.rmc_cre_idxjoin_ej = rmc_cre_idxjoin_ej;
    ops.rmc_cre_idxlink_ej = rmc_cre_idxlink_ej;
    ops.rmc_cre_setoper_ej = rmc_cre_setoper_ej;
    dist_calls = &ops;
}
