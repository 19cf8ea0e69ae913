// hash_group.cpp: hash grouping. A group item is one work-memory allocation:
//   next (8) | hash (4) | i16 offsets, one per column and the end | spare up to 26 + 2n |
//   padding | key and carried bytes | the aggregate states (each 8-byte aligned)
// A missing key or carried value (NULL, or '' while empty strings count as NULL) stores no
// bytes and its offset is the negated position. The padding sits before the key bytes so
// that the states start 8-byte aligned (they hold value cells) right after the last value.
#include "exec/group/hash_group.h"

#include <string.h>

#include <algorithm>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/threads/sga.h"
#include "core/base/thd.h"
#include "exec/group/aggr.h"
#include "exec/group/aggr_state.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_read.h"
#include "exec/join/hash_table.h"
#include "exec/expr/scratch_cells.h"
#include "exec/scan/table_scans.h"
#include "nodes/eval_nodes.h"
#include "core/containers/hash.h"
#include "core/containers/list.h"
#include "types/registry.h"
#include "types/scalar/numeric.h"
#include "types/rows/value_hash_set.h"

struct HashGroup::Item {
    Item* next;
    uint32_t hash;
    int16_t off[1];  // n + 1 entries from byte 12
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
};

struct HashGroup::State {
    ScanState h;
    SGACtl mem;          // the group items
    Item** buckets;      // null until the groups are built
    int64_t n_slots;     // buckets now: the plan's count, doubled as the groups pass it
    uint64_t slot_mul;   // 2^64 / n_slots rounded up: slot_at's multiplier
    int64_t n_groups;    // groups filed
    Item* cur;           // the walk's current item
    int64_t cur_bucket;  // -1 before the first
    uint8_t built;       // groups built; cleared by stop
};

namespace {

constexpr int ITEM_HEAD = 26;  // item bytes before the offsets' share (2 per column)

int64_t align8(int64_t x) { return (x + 7) & ~int64_t(7); }

// A row's bucket is its hash modulo the bucket count, which every row needs once or twice:
// by two multiplications with a multiplier fixed per count instead of a division (exactly
// the remainder for every 32-bit hash and count; the count never passes "max_hash_size").
uint64_t slot_mul_of(int64_t n) { return ~uint64_t(0) / uint64_t(n) + 1; }
inline uint32_t slot_at(uint64_t mul, int64_t n, uint32_t hash) {
    return uint32_t((static_cast<unsigned __int128>(mul * hash) * uint64_t(n)) >> 64);
}

bool missing(const OMVar* c, TypeID t) {
    return var_is_null(c) || (g_empty_str_as_null && t == TYPE_CHAR && var_len(c) == 0);
}

// Whether two byte strings of one length are the same; the common 4- and 8-byte keys are
// one load each.
bool bytes_same(const void* a, const void* b, int len) {
    if (len == 8) {
        uint64_t x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        return x == y;
    }
    if (len == 4) {
        uint32_t x, y;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        return x == y;
    }
    return memcmp(a, b, size_t(len)) == 0;
}

// The type of column i of a group (keys, then carried values by their expressions).
TypeID col_type(const HashGroup* g, int i) { return i < g->n_keys ? g->key_types[i] : g->exprs[i]->type; }

// The stored column that x reads through the child's output, or null: x is output i of a
// sequential scan child and that output reads a stored column of the row as it stands.
const EvalFieldVal* stored_col(const Scan* child, const Eval* x) {
    if (!x || x->tag != EVAL_SCAN_DATA) return nullptr;
    auto* d = static_cast<const EvalScanData*>(x);
    if (d->scan != child || d->col_no < 0 || d->col_no >= child->col_num || !child->targets) return nullptr;
    const Eval* t = child->targets[d->col_no];
    if (!t || t->tag != EVAL_FIELD_VAL) return nullptr;
    auto* f = static_cast<const EvalFieldVal*>(t);
    return f->col_no >= 0 ? f : nullptr;
}

// Grouping straight over a sequential scan reads the columns it needs from the scanned row
// itself, and the scan leaves its output row unevaluated: half the column reads and every
// copy between the two are spared. Only when each expression is such a column or a
// constant, since anything else would read the output row the scan no longer fills. A row
// the scan hands with its outputs (one received from another node) is read as planned.
class BareReads {
public:
    BareReads(Scan* child, Eval** args, int n, char* ws) {
        if (!child || child->tag != TAG_SEQ_SCAN) return;
        auto* cols = static_cast<const EvalFieldVal**>(mc_alloc0(curr_mem(), sizeof(EvalFieldVal*) * size_t(n)));
        for (int i = 0; i < n; i++) {
            cols[i] = stored_col(child, args[i]);
            if (!cols[i] && args[i]->tag != EVAL_CONST) {
                mc_free(cols);
                return;
            }
        }
        auto* scan = static_cast<SeqScan*>(child);
        if (!scan->hand_bare_rows(ws, true)) {
            mc_free(cols);
            return;
        }
        scan_ = scan;
        cols_ = cols;
    }
    ~BareReads() {
        if (cols_) mc_free(cols_);
    }
    BareReads(const BareReads&) = delete;
    BareReads& operator=(const BareReads&) = delete;

    // The row just produced when it is bare, else null.
    const SRow* row(char* ws) const { return scan_ && scan_->row_bare(ws) ? _curr_thd->cur_srow : nullptr; }
    // Expression i (x) of the row into c.
    void read(const SRow* srow, Eval* x, int i, OMVar* c, char* ws) const {
        if (c->own_buf || (c->buf_word & VAR_OWNS_OBJ)) var_clear(c);
        else *c = OMVar{};
        if (srow && cols_[i]) compute_field_of(srow, cols_[i], c);
        else compute_expr(x, c, ws);
    }
    // The scan fills its outputs again (also when the loop ends by an error).
    void off(char* ws) {
        if (scan_) scan_->hand_bare_rows(ws, false);
        scan_ = nullptr;
    }

private:
    SeqScan* scan_ = nullptr;
    const EvalFieldVal** cols_ = nullptr;
};

}  // namespace

int64_t hash_group_buckets(double est_groups) {
    int64_t b = est_groups > 0 ? int64_t(est_groups) : 0;
    if (b < HASH_GROUP_MIN_BUCKETS) b = HASH_GROUP_MIN_BUCKETS;
    if (b > g_max_hash_size) b = g_max_hash_size;
    return b;
}

HashGroup::HashGroup(MemCtx* ctx, Scan* child_, int k, int e, int a, Eval** exprs_, TypeID* key_types_,
                     RawCmpFn* key_cmps_, Aggre** descs_, double est_groups, uint16_t step, uint8_t input,
                     List** extra_)
    : Scan(TAG_HASH_GROUP, k + e + a, sizeof(State), input), child(child_), n_keys(k), n_carry(e), n_aggrs(a),
      exprs(exprs_), key_types(key_types_), key_cmps(key_cmps_), descs(descs_), extra(extra_) {
    node_no = step;
    result_num = est_groups;
    n_buckets = hash_group_buckets(est_groups);
    aggr_off = static_cast<int32_t*>(mc_alloc0(ctx, sizeof(int32_t) * size_t(a ? a : 1)));
    int64_t off = 0;
    for (int j = 0; j < a; j++) {
        aggr_off[j] = int32_t(off);
        int64_t len = descs[j]->state_size;
        // an aggregate with extra arguments keeps their cells after its state cell
        if (extra && extra[j] && descs[j]->extra_args)
            len = AGGR_EXTRA_OFF + int64_t(sizeof(OMVar)) * descs[j]->extra_args;
        off += align8(len);
    }
    states_len = int32_t(off);
}

HashGroup::State* HashGroup::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }


void HashGroup::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    init_sga_ctl(&st(ws)->mem);
    if (child) child->init(ws);
}

int HashGroup::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    if (!s->built) {
        prepare(ws);
        s->built = 1;
    }
    s->cur = nullptr;
    s->cur_bucket = -1;
    return 1;
}

void HashGroup::open_groups(char* ws) {
    State* s = st(ws);
    if (s->buckets) return;
    s->n_slots = n_buckets;
    s->slot_mul = slot_mul_of(n_buckets);
    s->n_groups = 0;
    s->buckets = static_cast<Item**>(mc_alloc0(curr_mem(), sizeof(Item*) * size_t(n_buckets)));
}

// The planner's estimate of groups may be far below what arrives: chains grow long and
// each row walks one. Items keep their hash, so refiling them reads no key.
void HashGroup::grow_buckets(char* ws) {
    State* s = st(ws);
    const int64_t n = std::min<int64_t>(s->n_slots * 2, g_max_hash_size);
    if (n <= s->n_slots) return;
    auto* b = static_cast<Item**>(mc_alloc0(mc_owner(s->buckets), sizeof(Item*) * size_t(n)));
    const uint64_t mul = slot_mul_of(n);
    for (int64_t i = 0; i < s->n_slots; i++) {
        Item* it = s->buckets[i];
        while (it) {
            Item* nx = it->next;
            Item** head = &b[slot_at(mul, n, it->hash)];
            it->next = *head;
            *head = it;
            it = nx;
        }
    }
    mc_free(s->buckets);
    s->buckets = b;
    s->n_slots = n;
    s->slot_mul = mul;
}

void HashGroup::prepare(char* ws) {
    State* s = st(ws);
    open_groups(ws);  // a table opened and filled by an ejector is kept
    if (!child || !child->begin(ws)) {
        if (child) child->stop(ws);
        return;
    }
    bool any = false;
    {
        ScratchCells row(n_keys + n_carry + n_aggrs);
        // A NUMERIC SUM of an integer column adds the integer itself: the conversion's
        // operand is computed in place of the conversion (same state, same overflow).
        const int nkc = n_keys + n_carry;
        Eval** args = exprs;
        TypeID* int_from = nullptr;
        for (int j = 0; j < n_aggrs; j++) {
            Eval* operand = nullptr;
            const TypeID from = aggr_int_sum_source(descs[j], exprs[nkc + j], &operand);
            if (from == TYPE_NONE) continue;
            if (!int_from) {
                int_from = static_cast<TypeID*>(mc_alloc0(curr_mem(), sizeof(TypeID) * size_t(n_aggrs)));
                args = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*) * size_t(nkc + n_aggrs)));
                memcpy(args, exprs, sizeof(Eval*) * size_t(nkc + n_aggrs));
            }
            int_from[j] = from;
            args[nkc + j] = operand;
        }
        struct Free {
            void* a;
            void* b;
            ~Free() {
                if (a) mc_free(a);
                if (b) mc_free(b);
            }
        } free_args{int_from, int_from ? args : nullptr};
        const int n = n_keys + n_carry + n_aggrs;
        BareReads bare(child, args, n, ws);
        try {
            while (child->next(ws)) {
                // The expressions in their order, the key hash as soon as the keys are
                // known: the bucket, then its first item, load while the others evaluate.
                const SRow* srow = bare.row(ws);
                int i = 0;
                for (; i < n_keys; i++) bare.read(srow, args[i], i, &row.cells[i], ws);
                uint32_t hash = key_hash(row.cells);
                Item** bucket = &s->buckets[slot_at(s->slot_mul, s->n_slots, hash)];
                __builtin_prefetch(bucket);
                for (; i < n; i++) {
                    bare.read(srow, args[i], i, &row.cells[i], ws);
                    if (i == n_keys && *bucket) __builtin_prefetch(*bucket);
                }
                add_row(ws, row.cells, hash, int_from);
                any = true;
            }
        } catch (...) {
            bare.off(ws);
            child->stop(ws);
            throw;
        }
        bare.off(ws);
    }
    child->stop(ws);
    if (!any || is_grouping_sets()) return;  // grouping sets only merge the finest states
    finish_groups(ws);
}

void HashGroup::finish_groups(char* ws) {
    State* s = st(ws);
    if (!s->buckets) return;
    for (int64_t b = 0; b < s->n_slots; b++)
        for (Item* it = s->buckets[b]; it; it = it->next) {
            uint8_t* states = it->bytes() + it->off[n_keys + n_carry];
            for (int j = 0; j < n_aggrs; j++) descs[j]->final(states + aggr_off[j]);
        }
}

// Grouping sets keep a missing value as zero bytes at a positive offset, so NULL and '' are
// one key there whatever the empty-string mode says; their NULL arguments are not stepped.
bool HashGroup::key_gone(const OMVar* c, int i) const {
    return gsets ? var_is_null(c) || var_len(c) == 0 : missing(c, key_types[i]);
}

// Keys whose equality is byte equality are matched on their bytes directly, as
// hash_key_value hashes them (the same hash and answer as the type's, without its dispatch).
static bool plain_key(const OMVar* c, TypeID t) { return value_eq_is_bytes(t) && !(c->len_word & VAR_OBJECT); }

uint32_t HashGroup::key_hash(const OMVar* cells) const {
    int32_t h = 0;
    for (int i = 0; i < n_keys; i++) {
        if (key_gone(&cells[i], i)) continue;
        h = tag_hash_word(h, hash_key_value(key_types[i], &cells[i]));
    }
    return uint32_t(h);
}

// A missing key or carried value: NULL, or (grouping sets) empty, or '' while empty strings
// count as NULL.
static bool value_gone(const HashGroup* g, bool gs, const OMVar* c, int i) {
    return gs ? var_is_null(c) || var_len(c) == 0 : missing(c, col_type(g, i));
}

HashGroup::Item* HashGroup::find_group(char* ws, const OMVar* cells, uint32_t hash) {
    State* s = st(ws);
    const bool gs = gsets;
    // the bucket count never passes "max_hash_size", so 32 bits divide
    for (Item* it = s->buckets[slot_at(s->slot_mul, s->n_slots, hash)]; it; it = it->next) {
        if (it->hash != hash) continue;
        bool same = true;
        for (int i = 0; i < n_keys && same; i++) {
            int len =
                (it->off[i + 1] < 0 ? -it->off[i + 1] : it->off[i + 1]) - (it->off[i] < 0 ? -it->off[i] : it->off[i]);
            bool row_gone = value_gone(this, gs, &cells[i], i), item_gone = it->off[i] <= 0 || (gs && len == 0);
            if (row_gone || item_gone) {
                same = row_gone && item_gone;
                continue;
            }
            if (plain_key(&cells[i], key_types[i])) {
                same = int(var_len(&cells[i])) == len && bytes_same(var_data(&cells[i]), it->bytes() + it->off[i], len);
                continue;
            }
            OMVar v{};
            var_view(&v, it->bytes() + it->off[i], len);
            same = value_equal(key_types[i], const_cast<OMVar*>(&cells[i]), &v);
        }
        if (same) return it;
    }
    return nullptr;
}

HashGroup::Item* HashGroup::make_group(char* ws, const OMVar* cells, uint32_t hash) {
    State* s = st(ws);
    const bool gs = gsets;
    const int nkc = n_keys + n_carry;
    const int n = nkc + n_aggrs;
    int64_t data_len = 0;
    for (int i = 0; i < nkc; i++) {
        if (value_gone(this, gs, &cells[i], i)) continue;
        if (cells[i].len_word & VAR_OBJECT) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // a composite is no byte key
        data_len += var_len(&cells[i]);
    }
    int64_t start = ITEM_HEAD + 2 * int64_t(n);
    if (n_aggrs) start += align8(start + data_len) - (start + data_len);
    int64_t size = start + data_len + states_len;
    if (size > GROUP_ITEM_MAX) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
    auto* it = static_cast<Item*>(alloc_sga_mem(&s->mem, size));
    if (!it) om_raise2(ERR_LVL_ERROR, ERR_SGA_ALLOC);
    memset(static_cast<void*>(it), 0, size_t(size));
    int64_t pos = start;
    for (int i = 0; i < nkc; i++) {
        if (value_gone(this, gs, &cells[i], i)) {
            it->off[i] = int16_t(gs ? pos : -pos);
            continue;
        }
        it->off[i] = int16_t(pos);
        uint32_t len = var_len(&cells[i]);
        if (len) memcpy(it->bytes() + pos, var_data(&cells[i]), len);
        pos += len;
    }
    uint8_t* states = it->bytes() + pos;
    for (int j = 0; j < n_aggrs; j++) {
        it->off[nkc + j] = int16_t(pos + aggr_off[j]);
        uint8_t* sj = states + aggr_off[j];
        descs[j]->init(sj);
        if (extra && extra[j] && descs[j]->extra_args) {
            auto* x = reinterpret_cast<OMVar*>(sj + AGGR_EXTRA_OFF);
            int k = 0;
            for (List* c = extra[j]; c && k < descs[j]->extra_args; c = lnext(c), k++)
                compute_expr(static_cast<Eval*>(lfirst(c)), &x[k], ws);
        }
    }
    it->off[n] = int16_t(size);
    it->hash = hash;
    Item** bucket = &s->buckets[slot_at(s->slot_mul, s->n_slots, hash)];
    it->next = *bucket;
    *bucket = it;
    if (++s->n_groups > s->n_slots && s->n_slots < g_max_hash_size) grow_buckets(ws);
    return it;
}

void HashGroup::add_row(char* ws, OMVar* cells, uint32_t hash, const TypeID* int_from) {
    const bool gs = gsets;
    const int nkc = n_keys + n_carry;
    Item* it = find_group(ws, cells, hash);
    if (!it) it = make_group(ws, cells, hash);
    uint8_t* states = it->bytes() + it->off[nkc];
    for (int j = 0; j < n_aggrs; j++) {
        const OMVar* c = &cells[nkc + j];
        if (int_from && int_from[j]) {
            if (!var_is_null(c)) numeric_sum_int(states + aggr_off[j], aggr_int_value(c, int_from[j]));
        } else if (!gs || !var_is_null(c)) {
            descs[j]->step(states + aggr_off[j], &cells[nkc + j]);
        }
    }
}

void HashGroup::enter_partial(char* ws, OMVar* cells, uint32_t hash) {
    const int nkc = n_keys + n_carry;
    Item* it = find_group(ws, cells, hash);
    if (!it) it = make_group(ws, cells, hash);
    uint8_t* states = it->bytes() + it->off[nkc];
    for (int j = 0; j < n_aggrs; j++) aggr_merge_partial(descs[j], states + aggr_off[j], &cells[nkc + j]);
}

int HashGroup::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    if (!s->buckets) return op_end(this, ws);
    const int nkc = n_keys + n_carry;
    for (;;) {
        if (s->cur) s->cur = s->cur->next;
        while (!s->cur) {
            if (++s->cur_bucket >= s->n_slots) {
                s->cur_bucket = s->n_slots;
                return op_end(this, ws);
            }
            s->cur = s->buckets[s->cur_bucket];
        }
        Item* it = s->cur;
        OMVar* out = s->h.row;
        for (int i = 0; i < col_num; i++) var_clear(&out[i]);
        if (!s->h.no_row) {
            for (int i = 0; i < nkc; i++) {
                if (it->off[i] <= 0) continue;
                int end = it->off[i + 1] < 0 ? -it->off[i + 1] : it->off[i + 1];
                int len = end - it->off[i];
                var_view(&out[i], it->bytes() + it->off[i], len);
            }
            uint8_t* states = it->bytes() + it->off[nkc];
            for (int j = 0; j < n_aggrs; j++)
                if (partial_out) aggr_partial_value(descs[j], states + aggr_off[j], &out[nkc + j]);
                else descs[j]->result(states + aggr_off[j], &out[nkc + j]);
        }
        if (op_cond_true(having, ws)) return 1;
    }
}

// Releases what the states hold, the buckets and the work memory; the groups must be built
// again (a begin after stop walks nothing freed).
void HashGroup::release_groups(char* ws) {
    State* s = st(ws);
    if (s->buckets) {
        Item** b = s->buckets;
        s->buckets = nullptr;
        for (int64_t i = 0; i < s->n_slots; i++)
            for (Item* it = b[i]; it; it = it->next) {
                uint8_t* states = it->bytes() + it->off[n_keys + n_carry];
                for (int j = 0; j < n_aggrs; j++) {
                    uint8_t* sj = states + aggr_off[j];
                    descs[j]->init(sj);
                    if (extra && extra[j] && descs[j]->extra_args) {
                        auto* x = reinterpret_cast<OMVar*>(sj + AGGR_EXTRA_OFF);
                        for (int k = 0; k < descs[j]->extra_args; k++) var_clear(&x[k]);
                    }
                }
            }
        mc_free(b);
    }
    free_sga_mems(&s->mem);
    s->cur = nullptr;
    s->cur_bucket = -1;
    s->built = 0;
}

void HashGroup::stop(char* ws) {
    scan_clear_row(this, ws);  // cells may view items about to be freed
    release_groups(ws);
}

void HashGroup::clean(char* ws) {
    if (child) child->clean(ws);
    scan_clear_row(this, ws);
    release_groups(ws);
    scan_free_row(this, ws);
}

int HashGroup::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                   int key_num, Eval** dkeys, XList* started, XList* placed) {
    aggr_refuse_untravelled(nullptr, extra, n_aggrs);
    uint16_t step = node_no;
    int* nos = aggr_numbers(descs, n_aggrs);
    int n_expr = n_keys + n_carry + n_aggrs;
    PE consumer = pe_unpack(cons_pe);
    if (hash_group_dist_levels(npe, result_num) == 2) {
        // Fewer groups than elements: partial groupers dealt round robin, one final grouper.
        PE first = pe_first(npe, pes);
        int r = child->run(ws, query, npe, pes, step, 0, DIST_ROUND, n_keys, exprs, started, nullptr);
        dist_calls->rmc_cre_hashgrp_ej(ws, query, step, step + 1, 1, DIST_SINGLE, npe, pes, first, key_num, dkeys,
                                       n_expr, exprs, nullptr, n_keys, n_carry, n_aggrs, nos, r, int(n_buckets), 1);
        dist_calls->rfc_cre_hashgrp_ej(ws, first, query, step + 1, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                       consumer, key_num, dkeys, n_expr, exprs, having, n_keys, n_carry, n_aggrs, nos,
                                       npe, int(n_buckets), 2);
        eje_append(placed, first, step + 1);
        return 1;
    }
    // Rows dealt by key: each grouper holds every row of its groups.
    int r = child->run(ws, query, npe, pes, step, 0, DIST_HASH_KEYS, n_keys, exprs, started, nullptr);
    dist_calls->rmc_cre_hashgrp_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes, consumer,
                                   key_num, dkeys, n_expr, exprs, having, n_keys, n_carry, n_aggrs, nos, r,
                                   int(n_buckets), 0);
    eje_append_all(placed, npe, pes, step);
    return npe;
}

// ---------------------------------------------------------------- grouping sets

// The rolling state beside the groups: the finest items in the current core's order, the
// position, and per level its status (0 no open group, 1 open, 2 ended and not delivered)
// and its aggregate states.
struct HashGrouping::Roll {
    Item** items;  // every finest group, sorted by the current core's keys
    int64_t n_items;
    int64_t pos;      // current item; -1 at the start of a core
    int32_t core;     // current core; -1 before the first
    uint8_t* status;  // most_levels bytes
    uint8_t* levels;  // most_levels areas of states_len bytes
    OMVar result;     // scratch result cell
};

namespace {

// Key column c of a finest item: its bytes, or null (length 0) when stored empty.
const uint8_t* item_key(const uint8_t* base, const int16_t* off, int c, int* len) {
    int a = off[c] < 0 ? -off[c] : off[c], b = off[c + 1] < 0 ? -off[c + 1] : off[c + 1];
    *len = b - a;
    if (off[c] <= 0 || *len == 0) {
        *len = 0;
        return nullptr;
    }
    return base + a;
}

}  // namespace

HashGrouping::HashGrouping(MemCtx* ctx, Scan* child_, int k, int e, int a, Eval** exprs_, TypeID* key_types_,
                           RawCmpFn* key_cmps_, Aggre** descs_, int n_cores_, GroupingCore* cores_, double est_groups,
                           uint16_t step, uint8_t input)
    : HashGroup(ctx, child_, k, e, a, exprs_, key_types_, key_cmps_, descs_, est_groups, step, input, nullptr),
      n_cores(n_cores_), cores(cores_) {
    col_num = k + e + a + 1;
    gsets = 1;
    most_levels = 0;
    for (int i = 0; i < n_cores; i++)
        if (cores[i].n_levels > most_levels) most_levels = cores[i].n_levels;
    gs_off = reserve_ws(int(sizeof(Roll)));
}

HashGrouping::Roll* HashGrouping::roll(char* ws) const { return reinterpret_cast<Roll*>(ws + gs_off); }

void HashGrouping::init(char* ws) {
    // the base state first: scan_init_state makes the k + e + a + 1 output cells
    HashGroup::init(ws);
    Roll* r = roll(ws);
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->core = -1;
    int nl = most_levels ? most_levels : 1;
    r->status = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(nl)));
    r->levels = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(nl) * size_t(states_len ? states_len : 8)));
}

// Releases what the level states hold (their init does) and leaves them initialised.
void HashGrouping::release_levels(char* ws) {
    Roll* r = roll(ws);
    if (!r->levels) return;
    for (int l = 0; l < most_levels; l++) {
        uint8_t* ls = r->levels + size_t(l) * size_t(states_len);
        for (int j = 0; j < n_aggrs; j++) descs[j]->init(ls + aggr_off[j]);
        memset(ls, 0, size_t(states_len));
        for (int j = 0; j < n_aggrs; j++) descs[j]->init(ls + aggr_off[j]);
        r->status[l] = 0;
    }
}

int HashGrouping::begin(char* ws) {
    State* s = st(ws);
    Roll* r = roll(ws);
    s->h.n_rows = 0;
    if (!s->built) {
        prepare(ws);
        s->built = 1;
        int64_t n = 0;
        for (int64_t b = 0; b < s->n_slots; b++)
            for (Item* it = s->buckets[b]; it; it = it->next) n++;
        if (r->items) mc_free(r->items);
        r->items = static_cast<Item**>(mc_alloc(curr_mem(), sizeof(Item*) * size_t(n ? n : 1)));
        r->n_items = 0;
        for (int64_t b = 0; b < s->n_slots; b++)
            for (Item* it = s->buckets[b]; it; it = it->next) r->items[r->n_items++] = it;
    }
    r->core = -1;
    r->pos = -1;
    return next_core(ws);
}

bool HashGrouping::next_core(char* ws) {
    Roll* r = roll(ws);
    if (r->core + 1 >= n_cores) {
        r->core = n_cores;
        return false;
    }
    r->core++;
    const GroupingCore* c = &cores[r->core];
    // the finest groups ordered by the core's keys; a stored-empty key sorts last
    auto less = [this, c](Item* x, Item* y) {
        for (int j = 0; j < c->n_keys; j++) {
            int col = c->key_cols[j], lx, ly;
            const uint8_t* px = item_key(x->bytes(), x->off, col, &lx);
            const uint8_t* py = item_key(y->bytes(), y->off, col, &ly);
            if (!px || !py) {
                if (px != py && (!px || !py)) return px != nullptr;
                continue;
            }
            int d = key_cmps[col](px, lx, py, ly);
            if (d) return d < 0;
        }
        return false;
    };
    std::stable_sort(r->items, r->items + r->n_items, less);
    release_levels(ws);
    r->pos = -1;
    return true;
}

// Delivers the coarsest ended level of the current core that passes HAVING: false when no
// ended level is left.
bool HashGrouping::deliver_ended(char* ws) {
    State* s = st(ws);
    Roll* r = roll(ws);
    if (r->core < 0 || r->core >= n_cores) return false;
    const GroupingCore* c = &cores[r->core];
    const int nkc = n_keys + n_carry;
    for (int l = 0; l < c->n_levels; l++) {
        if (r->status[l] != 2) continue;
        Item* it = r->items[r->pos];
        OMVar* out = s->h.row;
        for (int i = 0; i < col_num; i++) var_clear(&out[i]);
        uint64_t gid = (n_keys >= 64 ? ~uint64_t(0) : (uint64_t(1) << n_keys) - 1);
        auto copy = [&](int col) {
            int len;
            const uint8_t* p = item_key(it->bytes(), it->off, col, &len);
            if (p) var_view(&out[col], p, len);
        };
        for (int j = 0; j < c->level_sizes[l]; j++) {
            int col = c->key_cols[j];
            copy(col);
            gid &= ~(uint64_t(1) << (n_keys - 1 - col));
        }
        for (int i = n_keys; i < nkc; i++) copy(i);
        uint8_t* ls = r->levels + size_t(l) * size_t(states_len);
        for (int j = 0; j < n_aggrs; j++) {
            var_clear(&r->result);
            descs[j]->result(ls + aggr_off[j], &r->result);
            var_assign(&r->result, &out[nkc + j]);  // the level state is reset below
            var_clear(&r->result);
            descs[j]->init(ls + aggr_off[j]);
            memset(ls + aggr_off[j], 0, size_t(descs[j]->state_size));
            descs[j]->init(ls + aggr_off[j]);
        }
        r->status[l] = 0;
        if (s->h.no_row)
            for (int i = 0; i < col_num; i++) var_clear(&out[i]);
        OMVar* g = &out[col_num - 1];
        var_set_fixed(g, 4);
        g->val.i8 = 0;
        g->val.i4 = int32_t(gid);
        if (op_cond_true(having, ws)) return true;
    }
    return false;
}

int HashGrouping::next(char* ws) {
    State* s = st(ws);
    Roll* r = roll(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    for (;;) {
        if (deliver_ended(ws)) return 1;
        if (r->core < 0 || r->core >= n_cores) return op_end(this, ws);
        if (r->pos >= r->n_items) {
            if (!next_core(ws)) return op_end(this, ws);
            continue;
        }
        const GroupingCore* c = &cores[r->core];
        Item* cur = r->pos >= 0 ? r->items[r->pos] : nullptr;
        Item* nx = r->pos + 1 < r->n_items ? r->items[r->pos + 1] : nullptr;
        bool ended = false;
        for (int l = 0; l < c->n_levels; l++) {
            if (r->status[l] != 1) continue;
            bool ends = !nx;
            for (int j = 0; j < c->level_sizes[l] && !ends; j++) {
                int col = c->key_cols[j], la, lb;
                const uint8_t* pa = item_key(cur->bytes(), cur->off, col, &la);
                const uint8_t* pb = item_key(nx->bytes(), nx->off, col, &lb);
                ends = (!pa || !pb) ? pa != pb : key_cmps[col](pa, la, pb, lb) != 0;
            }
            if (!ends) continue;
            uint8_t* ls = r->levels + size_t(l) * size_t(states_len);
            for (int j = 0; j < n_aggrs; j++) descs[j]->final(ls + aggr_off[j]);
            r->status[l] = 2;
            ended = true;
        }
        if (ended) continue;
        r->pos++;
        if (r->pos < r->n_items) {
            Item* it = r->items[r->pos];
            uint8_t* states = it->bytes() + it->off[n_keys + n_carry];
            for (int l = 0; l < c->n_levels; l++) {
                uint8_t* ls = r->levels + size_t(l) * size_t(states_len);
                for (int j = 0; j < n_aggrs; j++) aggr_merge_state(descs[j], ls + aggr_off[j], states + aggr_off[j]);
                r->status[l] = 1;
            }
        }
    }
}

void HashGrouping::stop(char* ws) {
    Roll* r = roll(ws);
    scan_clear_row(this, ws);
    release_levels(ws);
    if (r->items) mc_free(r->items);
    r->items = nullptr;
    r->n_items = 0;
    r->core = -1;
    r->pos = -1;
    var_clear(&r->result);
    HashGroup::stop(ws);
}

void HashGrouping::clean(char* ws) {
    Roll* r = roll(ws);
    stop(ws);
    if (r->status) mc_free(r->status);
    if (r->levels) mc_free(r->levels);
    r->status = nullptr;
    r->levels = nullptr;
    HashGroup::clean(ws);
}

int HashGrouping::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                      int key_num, Eval** dkeys, XList* started, XList* placed) {
    aggr_refuse_untravelled(nullptr, extra, n_aggrs);
    PE first = pe_first(npe, pes);
    uint16_t step = node_no;
    int* nos = aggr_numbers(descs, n_aggrs);
    bool round = hash_group_dist_levels(npe, result_num) == 2;
    int r =
        child->run(ws, query, npe, pes, step, 0, round ? DIST_ROUND : DIST_HASH_KEYS, n_keys, exprs, started, nullptr);
    // The groupers send their groups' states; the final ejector merges them and rolls up.
    dist_calls->rmc_cre_hashgrp_ej(ws, query, step, step + 1, 1, DIST_SINGLE, npe, pes, first, key_num, dkeys,
                                   n_keys + n_carry + n_aggrs, exprs, nullptr, n_keys, n_carry, n_aggrs, nos, r,
                                   int(n_buckets), round ? 3 : 4);
    dist_calls->rfc_cre_grping_ej(ws, first, query, step + 1, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                  pe_unpack(cons_pe), key_num, dkeys, 0, nullptr, having, n_keys, n_carry, n_aggrs,
                                  key_types, nos, n_cores, cores, npe, uint32_t(n_buckets));
    eje_append(placed, first, step + 1);
    return 1;
}
