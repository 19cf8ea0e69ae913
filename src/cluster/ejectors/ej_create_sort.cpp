// ej_create_sort.cpp: the creation calls of the sort group, distinct and order ejectors.
// A sort item image is rebuilt from its column, direction, type number and nulls-first
// flag alone: the pointers a sender's image held mean nothing here, so the chain is made
// afresh in array order and the comparator comes from the type number.
#include "cluster/ejectors/ej_create_sort.h"

#include <vector>

#include "cluster/ejectors/ej_create_int.h"
#include "cluster/ejectors/ej_wire_state.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/remote_call.h"
#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/row_set/distinct_ej.h"
#include "exec/ejector/dist_calls.h"
#include "exec/order/order_ej.h"
#include "exec/group/sort_grp_ej.h"
#include "storage/sort/sort.h"

namespace {

// Raises an error rather than returning a status. The callers count on control not coming back:
// put_items, for one, reads through the chain pointer right after its null test.
void bad_request() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

// Of the 48 bytes the code here uses 8 to 19 (column, direction, type number) and 44 (nulls
// first). The others are written as zero and ignored on reading.
constexpr int ITEM_LEN = 48;                 // one sort item image
// 65535 / 48 is 1365, and 1365 images take 65520 bytes; one more would not fit the length field.
constexpr int MAX_ITEMS = 65535 / ITEM_LEN;  // images a 16-bit length holds
// 65535 / 4 is 16383 ids, or 65532 bytes. The flag block needs one byte for each aggregate, so
// this limit covers it too.
constexpr int MAX_AGGRS = 65535 / 4;         // aggregate ids a 16-bit length holds

// A block: its 16-bit length, then the bytes.
void put_block(MsgBuff*& m, const void* p, int len) {
    // Tested before the cast below, which would turn a length of 65536 into 0 and leave the reader
    // out of step with the bytes.
    if (len < 0 || len > 65535) bad_request();
    msg_put_ui2(m, uint16_t(len));
    if (len) msg_put_any(m, p, len);
}

// A block that must hold exactly want bytes; copied into the current memory context (the
// new ejector's), null for an empty one.
uint8_t* get_block(MsgBuff* m, int want) {
    // The length must match what the counts read earlier call for, and that many bytes must really
    // be left, before memory is allocated. Two aggregates, for example, need an id block of
    // exactly 8 bytes.
    uint16_t len = msg_get_ui2(m);
    if (len != want || len > msg_bytes_left(m)) bad_request();
    // The length has been consumed by now, so an empty block leaves the reader at the next field.
    if (!len) return nullptr;
    auto* p = static_cast<uint8_t*>(mc_alloc(curr_mem(), len));
    msg_get_any(m, p, len);
    return p;
}

// The first n items of the chain as images; a chain shorter than n cannot travel.
void put_items(MsgBuff*& m, const CmpItem* chain, int n) {
    // Must come before the vector is sized, since a negative n converted to size_t would ask for
    // an enormous buffer.
    if (n < 0 || n > MAX_ITEMS) bad_request();
    // Filled with zeros so that the bytes of an image not set below go out as 0 rather than as
    // leftover memory.
    std::vector<uint8_t> b(size_t(n) * ITEM_LEN, 0);
    const CmpItem* c = chain;
    // Follows the next pointers, so the sender's items need not lie side by side in memory. With n
    // = 3 and a chain of two, c is null at i = 2 and the request is refused; items past the first
    // n are not sent.
    for (int i = 0; i < n; i++, c = c->next) {
        if (!c) bad_request();
        uint8_t* p = b.data() + size_t(i) * ITEM_LEN;
        // Written explicitly in little-endian form, so the image depends neither on the machine's
        // byte order nor on how the compiler lays out CmpItem.
        put_u32le(p + 8, uint32_t(c->col));
        put_u32le(p + 12, uint32_t(c->dir));
        // A comparator has meaning in this process alone, so its type number travels and get_items
        // turns that back into a comparator.
        put_u32le(p + 16, uint32_t(msg_sort_type_of(c->cmp)));
        p[44] = c->nulls_first ? 1 : 0;
    }
    put_block(m, b.data(), int(b.size()));
}

// Counts up to the null that ends the chain; a null chain counts as 0.
int chain_len(const CmpItem* c) {
    int n = 0;
    for (; c; c = c->next) n++;
    return n;
}

// n images rebuilt as an array chained in order (null for none).
CmpItem* get_items(MsgBuff* m, int n) {
    // Bounding n first keeps n * ITEM_LEN at 65520 or less, so the product can neither overflow
    // nor exceed a block's length.
    if (n < 0 || n > MAX_ITEMS) bad_request();
    uint8_t* b = get_block(m, n * ITEM_LEN);
    // Returns only after get_block has consumed the zero length, which put_items writes even when
    // there are no items.
    if (!n) return nullptr;
    // One zeroed array holds the whole chain, so members not set in the loop start as zero.
    auto* v = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * size_t(n)));
    for (int i = 0; i < n; i++) {
        const uint8_t* p = b + size_t(i) * ITEM_LEN;
        v[i].col = int32_t(get_u32le(p + 8));
        v[i].dir = int32_t(get_u32le(p + 12));
        // The reverse of msg_sort_type_of in put_items; both nodes must give a type number the
        // same meaning.
        v[i].cmp = msg_sort_cmp_of(int32_t(get_u32le(p + 16)));
        v[i].nulls_first = p[44] != 0;
        // Three items are linked 0 to 1 to 2, and the last gets null, the end mark that
        // check_items relies on.
        v[i].next = i + 1 < n ? &v[i + 1] : nullptr;
    }
    // The images were scratch space. The array stays in the current memory context for the ejector
    // to use.
    mc_free(b);
    return v;
}

// Every item must sort a column of the rows the ejector builds from its targets.
void check_items(const CmpItem* items, int ncols) {
    // Columns count from 0: with four targets 0 to 3 pass and 4 is refused. An empty chain passes.
    for (const CmpItem* c = items; c; c = c->next)
        if (c->col < 0 || c->col >= ncols) bad_request();
}

// Reads a count that may be zero but not negative, so callers can use it in sizes and unsigned
// casts. Upper limits are left to them.
int32_t get_count(MsgBuff* m) {
    int32_t n = msg_get_i4(m);
    if (n < 0) bad_request();
    return n;
}

// ---- sort group

struct SortGrpKind : EjCreKind {
    // Group keys, carried columns, aggregates and senders: the first three divide up the targets,
    // and g is also the number of sort items.
    int32_t g = 0, c = 0, a = 0, senders = 0;
    // The send_ pointers serve put_own and belong to the caller. The receiving side leaves them
    // null and fills items, ids and flags instead.
    const CmpItem* send_items = nullptr;
    const int* send_ids = nullptr;
    const bool* send_flags = nullptr;
    int32_t target_num = 0;  // the sender's targets, which the counts must add up to
    CmpItem* items = nullptr;
    int32_t* ids = nullptr;
    bool* flags = nullptr;

    void put_own(char*, MsgBuff*& m) override {
        // All counts are tested before the first byte is written. The sum is 64-bit so that large
        // counts cannot overflow into a match. With g = 2, c = 1 and a = 3 the sender must have 6
        // targets.
        if (g < 0 || c < 0 || a < 0 || a > MAX_AGGRS || int64_t(g) + c + a != target_num) bad_request();
        if (a && !send_ids) bad_request();
        msg_put_i4(m, g);
        msg_put_i4(m, c);
        msg_put_i4(m, a);
        // Exactly g items travel. No separate item count is sent, as the reader already has g.
        put_items(m, send_items, g);
        std::vector<uint8_t> id_bytes(static_cast<size_t>(a) * 4), flags_v(static_cast<size_t>(a));
        for (int i = 0; i < a; i++) {
            put_u32le(&id_bytes[size_t(i) * 4], uint32_t(send_ids[i]));
            // A null flag array means no aggregate is DISTINCT; the block still has its full
            // length, filled with zeros.
            flags_v[size_t(i)] = send_flags && send_flags[i] ? 1 : 0;
        }
        // Ids and flags are separate blocks with their own lengths: three aggregates give 12 bytes
        // of ids, then 3 bytes of flags.
        put_block(m, id_bytes.data(), int(id_bytes.size()));
        put_block(m, flags_v.data(), a);
        msg_put_i4(m, senders);
    }
    // The three counts come first because they fix the size of each block that follows. Whether
    // they add up to the targets is left to build, which has the common head.
    void get_own(MsgBuff* m, RObjTab*) override {
        g = get_count(m);
        c = get_count(m);
        a = get_count(m);
        // Keeps a * 4 below within a block's 16-bit length and clear of integer overflow.
        if (a > MAX_AGGRS) bad_request();
        items = get_items(m, g);
        uint8_t* id_bytes = get_block(m, a * 4);
        ids = a ? static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(a))) : nullptr;
        // The ids are decoded one by one from little-endian bytes, so the scratch block cannot
        // simply be kept as the array.
        for (int i = 0; i < a; i++) ids[i] = int32_t(get_u32le(id_bytes + 4 * i));
        // An empty block came back as null, and there is nothing to free then.
        if (id_bytes) mc_free(id_bytes);
        uint8_t* flag_bytes = get_block(m, a);
        flags = a ? static_cast<bool*>(mc_alloc(curr_mem(), size_t(a))) : nullptr;
        // Any nonzero byte becomes true. Copying the bytes straight into bools could store a value
        // such as 2, which is not a valid bool.
        for (int i = 0; i < a; i++) flags[i] = flag_bytes[i] != 0;
        if (flag_bytes) mc_free(flag_bytes);
        senders = get_count(m);
    }
    DataEj* build(const EjCreHead& h) override {
        // the group keys, carried columns and aggregate arguments are the targets
        if (int64_t(g) + c + a != h.target_num) bad_request();
        // The column limit is the target count that arrived in this request. The check runs before
        // the ejector is made, so a bad item stops the creation.
        check_items(items, h.target_num);
        // The constructor takes g, then the items, then c and a, which differs from the order on
        // the wire.
        return ej_new<SortGrpEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                 h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, g,
                                 items, c, a, ids, flags, senders);
    }
};

// Shared by the one-node and many-node senders. The result holds pointers to the caller's arrays,
// which must stay valid until the request has been written.
SortGrpKind sort_grp_kind(int target_num, int g, int c, int a, CmpItem* items, int* ids, bool* flags, int senders) {
    SortGrpKind k;
    k.target_num = target_num;
    k.g = g;
    k.c = c;
    k.a = a;
    k.send_items = items;
    k.send_ids = ids;
    k.send_flags = flags;
    k.senders = senders;
    return k;
}

// ---- distinct

struct DistinctKind : EjCreKind {
    // Two plain counts, with no arrays to size and nothing to compare with the targets.
    int32_t senders = 0, buckets = 0;
    void put_own(char*, MsgBuff*& m) override {
        msg_put_i4(m, senders);
        msg_put_i4(m, buckets);
    }
    void get_own(MsgBuff* m, RObjTab*) override {
        // Negative values are refused for both counts, so the conversion of buckets to unsigned in
        // build cannot turn -1 into 4294967295.
        senders = get_count(m);
        buckets = get_count(m);
    }
    DataEj* build(const EjCreHead& h) override {
        return ej_new<DistinctEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                  h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter,
                                  senders, uint32_t(buckets));
    }
};

// ---- order

struct OrderKind : EjCreKind {
    const CmpItem* send_items = nullptr;
    CmpItem* items = nullptr;
    // Not set by the sender's caller: put_own counts the chain to get it, and get_own reads it
    // from the message.
    int32_t k = 0;
    bool distinct = false, sort_flag = false;
    int32_t limit = 0, sources = 0, type = ORDER_EJ_SORT;

    // Checks type, limit and sources before writing; the limit on the number of items is applied
    // by put_items.
    void put_own(char*, MsgBuff*& m) override {
        // The whole chain is sent, so its length is measured here. A null chain gives 0, which
        // travels as a zero count and an empty block.
        k = chain_len(send_items);
        if (type != ORDER_EJ_SORT && type != ORDER_EJ_MERGE) bad_request();
        if (limit < 0 || sources < 0) bad_request();
        msg_put_i4(m, k);
        // The items repeat their size as a block length: for k = 2 the count 2 is followed by the
        // length 96 and 96 bytes. The reader requires the two to agree.
        put_items(m, send_items, k);
        msg_put_ui1(m, distinct ? 1 : 0);
        msg_put_ui1(m, sort_flag ? 1 : 0);
        msg_put_i4(m, limit);
        msg_put_i4(m, sources);
        msg_put_i4(m, type);
    }
    void get_own(MsgBuff* m, RObjTab*) override {
        k = get_count(m);
        items = get_items(m, k);
        distinct = msg_get_ui1(m) != 0;
        sort_flag = msg_get_ui1(m) != 0;
        limit = get_count(m);
        sources = get_count(m);
        // Read without get_count, since the test against the two known types already rejects
        // negative numbers.
        type = msg_get_i4(m);
        if (type != ORDER_EJ_SORT && type != ORDER_EJ_MERGE) bad_request();
    }
    DataEj* build(const EjCreHead& h) override {
        // Done here because the target count belongs to the common head, which get_own does not
        // receive.
        check_items(items, h.target_num);
        // k is not passed on; the null link of the last item tells the ejector where the chain
        // ends.
        return ej_new<OrderEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                               h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, items,
                               distinct, sort_flag, limit, sources, type);
    }
};

// Leaves k at 0, since put_own measures the chain when the request is written.
OrderKind order_kind(CmpItem* items, bool distinct, bool sort_flag, int limit, int sources, int type) {
    OrderKind k;
    k.send_items = items;
    k.distinct = distinct;
    k.sort_flag = sort_flag;
    k.limit = limit;
    k.sources = sources;
    k.type = type;
    return k;
}

}  // namespace

void rfc_cre_sort_grp_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, int group_num, int carried_num, int aggr_num, CmpItem* items,
                         int* aggr_ids, bool* distinct, int senders) {
    // target_num goes both into the kind, where put_own compares it with the three counts, and
    // into the head, which describes the targets themselves. The two must be the same number.
    SortGrpKind k = sort_grp_kind(target_num, group_num, carried_num, aggr_num, items, aggr_ids, distinct, senders);
    ej_rfc_create(ws, EJ_RFC_CRE_SORT_GRP, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

void rmc_cre_sort_grp_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, int group_num, int carried_num, int aggr_num, CmpItem* items,
                         int* aggr_ids, bool* distinct, int senders) {
    // Filled exactly as in the one-node form; the message code and the missing target node are
    // what differ.
    SortGrpKind k = sort_grp_kind(target_num, group_num, carried_num, aggr_num, items, aggr_ids, distinct, senders);
    ej_rmc_create(ws, EJ_RMC_CRE_SORT_GRP,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

void rfc_cre_distinct_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, int senders, int buckets) {
    // Two assignments suffice here, so there is no builder function as the other kinds have.
    DistinctKind k;
    k.senders = senders;
    k.buckets = buckets;
    ej_rfc_create(ws, EJ_RFC_CRE_DISTINCT, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

void rmc_cre_distinct_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, int senders, int buckets) {
    DistinctKind k;
    k.senders = senders;
    k.buckets = buckets;
    ej_rmc_create(ws, EJ_RMC_CRE_DISTINCT,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

void rfc_cre_order_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                      uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                      Eval** targets, Eval* filter, CmpItem* items, bool distinct, bool sort_flag, int limit,
                      int sources, int type) {
    // The caller chooses the type in this form; put_own refuses anything but sort or merge.
    OrderKind k = order_kind(items, distinct, sort_flag, limit, sources, type);
    ej_rfc_create(ws, EJ_RFC_CRE_ORDER, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

void rmc_cre_order_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                      int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num, Eval** targets,
                      Eval* filter, CmpItem* items, bool distinct, bool sort_flag, int limit, int sources) {
    // several elements each receive a share of already sorted streams: they can only merge
    OrderKind k = order_kind(items, distinct, sort_flag, limit, sources, ORDER_EJ_MERGE);
    ej_rmc_create(ws, EJ_RMC_CRE_ORDER,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

static void _rfc_cre_sort_grp_ej(MsgBuff*& req) {
    // Starts with zero counts and null arrays, which the frame has get_own fill before build uses
    // them.
    SortGrpKind k;
    ej_rfc_serve(req, k);
}

static void _rmc_cre_sort_grp_ej(MsgBuff*& req) {
    SortGrpKind k;
    ej_rmc_serve(req, k);
}

static void _rfc_cre_distinct_ej(MsgBuff*& req) {
    DistinctKind k;
    ej_rfc_serve(req, k);
}

static void _rmc_cre_distinct_ej(MsgBuff*& req) {
    DistinctKind k;
    ej_rmc_serve(req, k);
}

static void _rfc_cre_order_ej(MsgBuff*& req) {
    OrderKind k;
    ej_rfc_serve(req, k);
}

static void _rmc_cre_order_ej(MsgBuff*& req) {
    // The type starts as sort, but get_own overwrites it with the one in the request, which
    // rmc_cre_order_ej sets to merge.
    OrderKind k;
    ej_rmc_serve(req, k);
}

void install_ej_create_sort() {
    // All six codes get a handler, including those whose senders are not entered in the table
    // below.
    rfc_set_handler(EJ_RFC_CRE_SORT_GRP, _rfc_cre_sort_grp_ej);
    rmc_set_handler(EJ_RMC_CRE_SORT_GRP, _rmc_cre_sort_grp_ej);
    rfc_set_handler(EJ_RFC_CRE_DISTINCT, _rfc_cre_distinct_ej);
    rmc_set_handler(EJ_RMC_CRE_DISTINCT, _rmc_cre_distinct_ej);
    rfc_set_handler(EJ_RFC_CRE_ORDER, _rfc_cre_order_ej);
    rmc_set_handler(EJ_RMC_CRE_ORDER, _rmc_cre_order_ej);
    // the other owners' entries stay as they are
    static DistCallOps ops;
    // Starts from the table in force, so entries made by earlier installers survive. The copy has
    // to be static, as dist_calls points at it after this function returns.
    ops = *dist_calls;
    // Sort group and distinct are entered in their many-node form, order in its one-node form. The
    // other three senders are not put into the table here.
    ops.rmc_cre_sort_grp_ej = rmc_cre_sort_grp_ej;
    ops.rmc_cre_distinct_ej = rmc_cre_distinct_ej;
    ops.rfc_cre_order_ej = rfc_cre_order_ej;
    dist_calls = &ops;
}
