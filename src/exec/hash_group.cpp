// hash_group.cpp: hash grouping. A group item is one work-memory allocation:
//   next (8) | hash (4) | i16 offsets, one per column and the end | spare up to 26 + 2n |
//   padding | key and carried bytes | the aggregate states (each 8-byte aligned)
// A missing key or carried value (NULL, or '' while empty strings count as NULL) stores no
// bytes and its offset is the negated position. The padding sits before the key bytes so
// that the states start 8-byte aligned (they hold value cells) right after the last value.
#include "exec/hash_group.h"

#include <string.h>

#include "core/error.h"
#include "core/memctx.h"
#include "core/settings.h"
#include "core/sga.h"
#include "exec/aggr.h"
#include "exec/aggr_state.h"
#include "exec/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/scratch_cells.h"
#include "nodes/eval_nodes.h"
#include "nodes/hash.h"
#include "nodes/list.h"
#include "types/registry.h"
#include "types/value_hash_set.h"

// Groups rows by hashing: prepare drains the child through add_row, which finds or creates the
// group's item in a bucket chain and steps its aggregates, and then finalizes every state once.
// next walks the buckets and turns items into output rows. Buckets, items and the walk's position
// live in the workspace state, so init must precede begin. A second begin only rewinds the walk,
// while stop discards the groups and makes the next begin build them again. Output cells may point
// into items, so the row is cleared before the items are freed.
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
    Item* cur;           // the walk's current item
    int64_t cur_bucket;  // -1 before the first
    uint8_t built;       // groups built; cleared by stop
};

namespace {

// The link and hash take 12 bytes and the n + 1 offsets end at 14 + 2n, so starting the values at
// 26 + 2n or later cannot overlap them.
constexpr int ITEM_HEAD = 26;  // item bytes before the offsets' share (2 per column)

// Rounds up to a multiple of 8: 37 becomes 40, and 40 stays 40.
int64_t align8(int64_t x) { return (x + 7) & ~int64_t(7); }

// Hashing, comparing and storing all use this one test. If they differed, a key could be stored as
// missing yet looked up as a value, and its group would split.
bool missing(const OMVar* c, TypeID t) {
    return var_is_null(c) || (g_empty_str_as_null && t == TYPE_CHAR && var_len(c) == 0);
}

// The type of column i of a group (keys, then carried values by their expressions).
TypeID col_type(const HashGroup* g, int i) { return i < g->n_keys ? g->key_types[i] : g->exprs[i]->type; }

}  // namespace

// The cap is applied last, so it wins even if it is below the minimum. A zero or negative estimate
// gives the minimum.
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
    // Places each aggregate's state relative to the start of an item's states. State sizes 12 and
    // 16 give offsets 0 and 16 and a states_len of 32.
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

// Returns 1 even when there are no groups; next then reports the end. built is set only after
// prepare has returned, so a build that raised does not count as done.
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

void HashGroup::prepare(char* ws) {
    State* s = st(ws);
    // Allocated before the child is begun, so an empty input still leaves a valid, empty table to
    // walk.
    s->buckets = static_cast<Item**>(mc_alloc0(curr_mem(), sizeof(Item*) * size_t(n_buckets)));
    if (!child || !child->begin(ws)) {
        if (child) child->stop(ws);
        return;
    }
    bool any = false;
    {
        ScratchCells row(col_num);
        try {
            while (child->next(ws)) {
                row.eval(exprs, ws);
                add_row(ws, row.cells);
                any = true;
            }
        } catch (...) {
            child->stop(ws);
            throw;
        }
    }
    child->stop(ws);
    if (!any) return;
    // Finals run here, once per group after the last row, and not in next, which may walk the same
    // groups again.
    for (int64_t b = 0; b < n_buckets; b++)
        for (Item* it = s->buckets[b]; it; it = it->next) {
            uint8_t* states = it->bytes() + it->off[n_keys + n_carry];
            for (int j = 0; j < n_aggrs; j++) descs[j]->final(states + aggr_off[j]);
        }
}

// Cells hold the keys, the carried values and then the aggregate arguments. A row of a known group
// only steps the aggregates, so the carried values stay those of the group's first row.
void HashGroup::add_row(char* ws, OMVar* cells) {
    State* s = st(ws);
    const int nkc = n_keys + n_carry;
    int32_t h = 0;
    for (int i = 0; i < n_keys; i++) {
        // Missing keys add nothing to the hash, so for two keys of one type (NULL, 5) and (5,
        // NULL) hash alike; the comparison below tells them apart.
        if (missing(&cells[i], key_types[i])) continue;
        uint32_t vh = value_hash(key_types[i], &cells[i]);
        h = tag_hash(h, &vh, sizeof vh);
    }
    uint32_t hash = uint32_t(h);
    Item** bucket = &s->buckets[hash % uint64_t(n_buckets)];
    for (Item* it = *bucket; it; it = it->next) {
        if (it->hash != hash) continue;
        bool same = true;
        for (int i = 0; i < n_keys && same; i++) {
            bool gone = missing(&cells[i], key_types[i]);
            // Missing matches only missing, so NULL keys form one group. When just one side is
            // missing the keys differ.
            if (it->off[i] <= 0 || gone) {
                same = it->off[i] <= 0 && gone;
                continue;
            }
            OMVar v{};
            int len = it->off[i + 1] - it->off[i];
            // A missing next column has a negated offset, so the sign is removed to find where
            // this value ends. Offsets 35 and -40 give a length of 5.
            if (it->off[i + 1] < 0) len = -it->off[i + 1] - it->off[i];
            // Up to 8 bytes go into the cell through var_set_bytes; longer values are pointed at
            // inside the item.
            if (len <= 8) var_set_bytes(&v, it->bytes() + it->off[i], uint32_t(len));
            else {
                v.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(len);
                v.val.ptr = it->bytes() + it->off[i];
            }
            same = value_equal(key_types[i], &cells[i], &v);
        }
        if (!same) continue;
        uint8_t* states = it->bytes() + it->off[nkc];
        for (int j = 0; j < n_aggrs; j++) descs[j]->step(states + aggr_off[j], &cells[nkc + j]);
        return;
    }
    // a new group
    const int n = col_num;
    int64_t data_len = 0;
    for (int i = 0; i < nkc; i++) {
        if (missing(&cells[i], col_type(this, i))) continue;
        if (cells[i].len_word & VAR_OBJECT) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // a composite is no byte key
        data_len += var_len(&cells[i]);
    }
    // Example with n = 3 and 5 value bytes: the values could start at 32 and would end at 37, so 3
    // bytes of padding move the start to 35 and the states begin at 40.
    int64_t start = ITEM_HEAD + 2 * int64_t(n);
    if (n_aggrs) start += align8(start + data_len) - (start + data_len);
    int64_t size = start + data_len + states_len;
    // Checked on the 64-bit size, before allocation and before positions are narrowed to 16-bit
    // offsets.
    if (size > GROUP_ITEM_MAX) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
    auto* it = static_cast<Item*>(alloc_sga_mem(&s->mem, size));
    if (!it) om_raise2(ERR_LVL_ERROR, E_1040);
    // Besides the spare bytes, this clears the cells for extra arguments before compute_expr
    // writes to them.
    memset(static_cast<void*>(it), 0, size_t(size));
    int64_t pos = start;
    for (int i = 0; i < nkc; i++) {
        if (missing(&cells[i], col_type(this, i))) {
            // Positions are at least 26, so the sign alone marks a missing value. A present but
            // empty string keeps a positive offset and a length of 0.
            it->off[i] = int16_t(-pos);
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
        // The order matters: the state is initialised, then the extra arguments are evaluated,
        // once per group and while its first row is current, and only then is that row stepped.
        descs[j]->init(sj);
        if (extra && extra[j] && descs[j]->extra_args) {
            auto* x = reinterpret_cast<OMVar*>(sj + AGGR_EXTRA_OFF);
            int k = 0;
            for (List* c = extra[j]; c && k < descs[j]->extra_args; c = lnext(c), k++)
                compute_expr(static_cast<Eval*>(lfirst(c)), &x[k], ws);
        }
        descs[j]->step(sj, &cells[nkc + j]);
    }
    // Without aggregates this entry is where the last key or carried value ends.
    it->off[n] = int16_t(size);
    it->hash = hash;
    // Linked in last, so a raise while the item is being filled leaves no half-built group in the
    // chain. New groups go to the head of their bucket.
    it->next = *bucket;
    *bucket = it;
}

// Moves to the next item in the chain, or to the first item of the next non-empty bucket, until a
// group passes having.
int HashGroup::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    if (!s->buckets) return op_end(this, ws);
    const int nkc = n_keys + n_carry;
    for (;;) {
        if (s->cur) s->cur = s->cur->next;
        while (!s->cur) {
            if (++s->cur_bucket >= n_buckets) {
                // Held at the bucket count, so that further calls keep reporting the end.
                s->cur_bucket = n_buckets;
                return op_end(this, ws);
            }
            s->cur = s->buckets[s->cur_bucket];
        }
        Item* it = s->cur;
        OMVar* out = s->h.row;
        for (int i = 0; i < col_num; i++) var_clear(&out[i]);
        if (!s->h.no_row) {
            for (int i = 0; i < nkc; i++) {
                // A missing value leaves its output cell cleared.
                if (it->off[i] <= 0) continue;
                int end = it->off[i + 1] < 0 ? -it->off[i + 1] : it->off[i + 1];
                int len = end - it->off[i];
                if (len <= 8) var_set_bytes(&out[i], it->bytes() + it->off[i], uint32_t(len));
                else {
                    out[i].len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(len);
                    out[i].val.ptr = it->bytes() + it->off[i];
                }
            }
            uint8_t* states = it->bytes() + it->off[nkc];
            for (int j = 0; j < n_aggrs; j++) descs[j]->result(states + aggr_off[j], &out[nkc + j]);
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
        // Detached first, so that a repeated call finds no buckets to walk.
        s->buckets = nullptr;
        for (int64_t i = 0; i < n_buckets; i++)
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
    // Frees the items themselves, so it has to follow the loop above, which reads their links and
    // states.
    free_sga_mems(&s->mem);
    s->cur = nullptr;
    s->cur_bucket = -1;
    s->built = 0;
}

// The child needs no stop here, because prepare has already stopped it.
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

int HashGroup::run(char*, uint64_t, int, const int16_t*, int, int, int, int, Eval**, XList*, XList*) {
    aggr_refuse_untravelled(nullptr, extra, n_aggrs);
    return dist_not_built();
}
