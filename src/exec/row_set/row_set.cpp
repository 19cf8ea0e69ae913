// row_set.cpp: the whole-row hash set of DISTINCT and the set operations. Equality and
// hash both follow each column type's comparator, so rows the "=" operator calls equal
// (NUMERIC 1.0 and 1.00, texts equal under the collation) are one row; the first one met
// is the one kept.
#include "exec/row_set/row_set.h"

#include <string.h>

#include <algorithm>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/sga.h"
#include "exec/expr/scratch_cells.h"
#include "core/containers/hash.h"
#include "storage/block/row.h"
#include "storage/sort/vfile.h"
#include "types/rows/value_hash_set.h"

namespace {

// Column i of a stored row as a cell viewing its bytes (NULL when the column is).
void view_col(const SRow* row, int len, int i, OMVar* c) {
    const uint8_t* data = nullptr;
    int cl = 0;
    int got = srow_get_col(row, len, i, &data, &cl);
    if (got == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    *c = OMVar{};
    if (got) var_view(c, data, cl);
}

// Needs a typed set, as s->types is read without a null test; the packed-row form compares through
// same_bytes instead.
bool equal_cells(const RowSet* s, const SRow* row, OMVar* cells) {
    int len = vf_srow_len(row);
    for (int i = 0; i < s->n_cols; i++) {
        OMVar v;
        view_col(row, len, i, &v);
        if (!value_equal(s->types[i], &cells[i], &v)) return false;
    }
    return true;
}

// The packed-row form: the same length and bytes, the match marks of the first byte aside.
bool same_bytes(const SRow* a, int la, const SRow* b, int lb) {
    const auto* x = reinterpret_cast<const uint8_t*>(a);
    const auto* y = reinterpret_cast<const uint8_t*>(b);
    constexpr uint8_t marks = HASH_MARK | HASH_MARK2;
    // Testing la > 0 first keeps x[0] and la - 1 valid. With the marks in bits 0 and 2, first
    // bytes 0x05 and 0x00 count as equal, so a row already marked still matches its unmarked copy.
    return la == lb && la > 0 && (x[0] & ~marks) == (y[0] & ~marks) && memcmp(x + 1, y + 1, size_t(la - 1)) == 0;
}

bool equal_rows(const RowSet* s, const SRow* a, const SRow* b) {
    int la = vf_srow_len(a), lb = vf_srow_len(b);
    if (!s->types) return same_bytes(a, la, b, lb);
    // Identical bytes settle a typed comparison early; differing bytes settle nothing, since equal
    // values such as 1.0 and 1.00 can be stored differently, so the columns decide.
    if (la == lb && memcmp(a, b, size_t(la)) == 0) return true;
    for (int i = 0; i < s->n_cols; i++) {
        OMVar x, y;
        view_col(a, la, i, &x);
        view_col(b, lb, i, &y);
        if (!value_equal(s->types[i], &x, &y)) return false;
    }
    return true;
}

bool marked(const HashRow* r) { return r->row[0] & HASH_MARK; }

// A record is the hash followed by the length-prefixed row, the order write_srow uses. A short
// read of the hash or no row after it ends the caller's loop. The cell is reused by each read, so
// a row to be kept must be copied first.
bool read_record(VFile* f, uint32_t* h, OMVar* cell) {
    *h = 0;
    if (vf_read(f, h, sizeof *h) != int(sizeof *h)) return false;
    return vf_read_row1(f, cell) != 0;
}

void forget_used(RowSet* s) {
    if (s->used) mc_free(s->used);
    s->used = nullptr;
    s->n_used = s->cap_used = 0;
}

// Frees the old bucket array but not the rows chained in it. At least one bucket is made because
// push takes the hash modulo the count.
void new_buckets(RowSet* s, int64_t n) {
    HashTab* t = &s->t;
    if (t->buckets) mc_free(t->buckets);
    forget_used(s);
    t->n_buckets = n > 0 ? n : 1;
    t->buckets = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * size_t(t->n_buckets)));
}

// Notes bucket b as used, until the used ones are too many for a sort to beat a scan.
void note_used(RowSet* s, int64_t b) {
    if (s->n_used < 0) return;
    // With 300000 buckets the limit is 18750 noted ones; the next first row drops the list and
    // sets -1. Below 16 buckets the limit is 0, so the very first row already switches to
    // scanning.
    if (s->n_used >= s->t.n_buckets / 16) {
        forget_used(s);
        s->n_used = -1;
        return;
    }
    if (s->n_used == s->cap_used) {
        int64_t cap = s->cap_used ? s->cap_used * 2 : 64;
        auto* more = static_cast<int64_t*>(mc_alloc(curr_mem(), sizeof(int64_t) * size_t(cap)));
        if (s->n_used) memcpy(more, s->used, sizeof(int64_t) * size_t(s->n_used));
        if (s->used) mc_free(s->used);
        s->used = more;
        s->cap_used = cap;
    }
    s->used[s->n_used++] = b;
}

// r->hash must be set before the call. A row goes in at the head of its chain, and its bucket is
// noted just when it was empty, so no bucket stands twice in the used list.
void push(RowSet* s, HashRow* r) {
    HashTab* t = &s->t;
    int64_t i = int64_t(r->hash % uint64_t(t->n_buckets));
    HashRow** b = &t->buckets[i];
    if (*b == nullptr) note_used(s, i);
    r->next = *b;
    *b = r;
}

// Links the stored rows, bucket by bucket and each chain from its head, into one list
// through their next fields: every row (which 0), the marked (1) or the unmarked (2) ones;
// the buckets are emptied.
HashRow* bucket_list(RowSet* s, int which) {
    HashTab* t = &s->t;
    HashRow *head = nullptr, *tail = nullptr;
    auto take = [&](int64_t b) {
        for (HashRow* r = t->buckets[b]; r;) {
            // The successor is saved first because r->next is cleared for the new list. A row not
            // selected is linked nowhere afterwards, though its memory is not freed here.
            HashRow* nx = r->next;
            if (which == 0 || (which == 1) == marked(r)) {
                r->next = nullptr;
                if (tail) tail->next = r;
                else head = r;
                tail = r;
            }
            r = nx;
        }
        t->buckets[b] = nullptr;
    };
    if (s->n_used >= 0) {
        // in bucket order, as the scan would give them
        std::sort(s->used, s->used + s->n_used);
        for (int64_t i = 0; i < s->n_used; i++) take(s->used[i]);
    } else {
        for (int64_t b = 0; b < t->n_buckets; b++) take(b);
    }
    // The noted buckets are empty now; forgetting them also turns a count of -1 back to 0, so
    // noting starts again.
    forget_used(s);
    return head;
}

// Moves the stored rows, bucket by bucket, into the first files of their partitions.
void spill(RowSet* s) {
    HashTab* t = &s->t;
    t->list = bucket_list(s, 0);
    start_parti_mode(t, true);
    mc_free(t->buckets);
    // With no buckets left, push must not run until row_set_load makes a new table; the add
    // functions see t->parti set and write to the partition files instead.
    t->buckets = nullptr;
    t->n_buckets = 0;
}

}  // namespace

void row_set_init(RowSet* s, int n_cols, const TypeID* types, bool keep_dups) {
    // The null pointers let the first new_buckets and forget_used free nothing. Whatever the set
    // held is forgotten, not freed, so a set in use is stopped before this.
    memset(static_cast<void*>(s), 0, sizeof *s);
    hash_tab_init(&s->t);
    s->n_cols = n_cols;
    // The array is kept by pointer, not copied, so it must outlive the set.
    s->types = types;
    s->keep_dups = keep_dups;
}

void row_set_open(RowSet* s, int64_t n_buckets) { new_buckets(s, n_buckets); }

uint32_t row_set_hash(const RowSet* s, OMVar* cells) {
    int32_t h = 0;
    for (int i = 0; i < s->n_cols; i++) {
        // A NULL adds nothing to the hash: with two columns of one type, (NULL, 5) and (5, NULL)
        // hash alike, and the column comparison tells them apart. A row of NULLs hashes to 0.
        if (var_is_null(&cells[i])) continue;
        uint32_t vh = value_hash(s->types[i], &cells[i]);
        h = tag_hash(h, &vh, sizeof vh);
    }
    return uint32_t(h);
}

// Skipping marked rows lets each right row claim its own occurrence: with three equal rows on the
// left and two on the right, two get marked, so INTERSECT ALL delivers two and EXCEPT ALL one.
HashRow* row_set_find(RowSet* s, uint32_t h, OMVar* cells, bool unmarked) {
    for (HashRow* r = hash_chain(&s->t, h); r; r = r->next)
        if (r->hash == h && !(unmarked && marked(r)) && equal_cells(s, r->srow(), cells)) return r;
    return nullptr;
}

int row_set_add(RowSet* s, uint32_t h, OMVar* cells) {
    HashTab* t = &s->t;
    if (!t->parti) {
        if (!s->keep_dups && row_set_find(s, h, cells, false)) return 0;
        if (HashRow* r = hash_row_new(t, cells, s->n_cols)) {
            r->hash = h;
            push(s, r);
            // SetOper::begin_rest takes n_held 0 without a spill to mean that no row came in.
            t->n_held++;
            return 1;
        }
        // The refused row is not in the table yet, so after the spill it falls through to the
        // write below and joins the others in its partition.
        spill(s);
    }
    hash_parti_write(t, h, cells, s->n_cols, false);
    return 2;
}

void row_set_write_second(RowSet* s, uint32_t h, OMVar* cells) { hash_parti_write(&s->t, h, cells, s->n_cols, true); }

namespace {
// One record (hash, length-prefixed row) into the first or second file of its partition.
void write_srow(HashTab* t, uint32_t h, const SRow* row, bool second) {
    // The partition depends on the hash alone, so equal rows meet in one partition and its two
    // files can be matched without looking at others.
    HashParti* p = &t->parti[hash_parti_of(h, t->n_parti)];
    VFile* f = second ? p->probe : p->build;
    vf_write(f, &h, sizeof h);
    vf_write_srow1(f, row);
    // The counts matter later: SetOper::load_parti sizes the table of a partition from n_build,
    // 4000 rows giving 1000 buckets.
    if (second) p->n_probe++;
    else p->n_build++;
}
}  // namespace

HashRow* row_set_find_srow(RowSet* s, uint32_t h, const SRow* row, int len, bool unmarked) {
    for (HashRow* r = hash_chain(&s->t, h); r; r = r->next)
        if (r->hash == h && !(unmarked && marked(r)) && same_bytes(r->srow(), vf_srow_len(r->srow()), row, len))
            return r;
    return nullptr;
}

int row_set_add_srow(RowSet* s, uint32_t h, const SRow* row, int len) {
    HashTab* t = &s->t;
    if (!t->parti) {
        if (!s->keep_dups && row_set_find_srow(s, h, row, len, false)) return 0;
        // The first HASH_MEM_ROWS rows come from curr_mem() and later ones from the set's work
        // memory, whose refusal starts the spill. The 12 extra bytes leave room for the fields
        // ahead of the row bytes.
        void* mem = t->n_held < HASH_MEM_ROWS ? mc_alloc0(curr_mem(), size_t(len) + 12)
                                              : alloc_sga_mem(&t->mem, int64_t(len) + 12);
        if (mem) {
            auto* r = static_cast<HashRow*>(mem);
            r->hash = h;
            memcpy(r->row, row, size_t(len));
            push(s, r);
            t->n_held++;
            return 1;
        }
        spill(s);
    }
    write_srow(t, h, row, false);
    return 2;
}

void row_set_write_second_srow(RowSet* s, uint32_t h, const SRow* row) { write_srow(&s->t, h, row, true); }

void row_set_load(RowSet* s, int p, int64_t n_buckets) {
    HashTab* t = &s->t;
    // The rows of the partition loaded before go here, so a row from row_set_next must be used up
    // before the next load; the cursor is reset below for the same reason.
    free_sga_mems(&t->mem);
    new_buckets(s, n_buckets);
    t->cur_parti = p;
    s->out_head = s->out_cur = nullptr;
    s->out_started = false;
    HashParti* pt = &t->parti[p];
    vf_seek(pt->build, 0, 0);
    uint32_t h;
    while (read_record(pt->build, &h, t->read_cell)) {
        const SRow* row = static_cast<const SRow*>(var_data(t->read_cell));
        int len = int(var_len(t->read_cell));
        bool dup = false;
        // Duplicates are tested here because rows written after a spill were never compared.
        // Hashes are compared first, and equal_rows serves both the typed and the packed form.
        if (!s->keep_dups)
            for (HashRow* r = hash_chain(t, h); r && !dup; r = r->next)
                dup = r->hash == h && equal_rows(s, r->srow(), row);
        if (dup) continue;
        auto* r = static_cast<HashRow*>(alloc_sga_mem(&t->mem, int64_t(len) + 12));
        if (!r) {
            free_sga_mems(&t->mem);
            om_raise2(ERR_LVL_ERROR, ERR_MEM_ALLOC);
        }
        r->hash = h;
        memcpy(r->row, row, size_t(len));
        push(s, r);
    }
    vf_release_buff(pt->build);
}

void row_set_mark_second(RowSet* s, bool unmarked) {
    HashTab* t = &s->t;
    HashParti* pt = &t->parti[t->cur_parti];
    vf_seek(pt->probe, 0, 0);
    uint32_t h;
    while (read_record(pt->probe, &h, t->read_cell)) {
        const SRow* row = static_cast<const SRow*>(var_data(t->read_cell));
        for (HashRow* r = hash_chain(t, h); r; r = r->next)
            if (r->hash == h && !(unmarked && marked(r)) && equal_rows(s, r->srow(), row)) {
                // The break after this mark limits a record to one row. Without `unmarked`, a
                // repeated record just marks the same row again.
                r->row[0] |= HASH_MARK;
                break;
            }
    }
    vf_release_buff(pt->probe);
}

void row_set_collect(RowSet* s, int which) {
    // This empties the buckets, so marking and finding must be finished before; a second collect
    // would give an empty list.
    s->out_head = bucket_list(s, which);
    s->out_cur = nullptr;
    s->out_started = false;
}

HashRow* row_set_next(RowSet* s) {
    // out_cur is null both before the first row and after the last; out_started tells them apart,
    // so a call past the end returns null again instead of restarting at the head.
    if (!s->out_started) {
        s->out_started = true;
        s->out_cur = s->out_head;
    } else if (s->out_cur) {
        s->out_cur = s->out_cur->next;
    }
    return s->out_cur;
}

void row_set_stop(RowSet* s) {
    hash_tab_stop(&s->t);
    forget_used(s);
    // The list ran through rows of the table just stopped, so the cursor must not keep pointing at
    // them.
    s->out_head = s->out_cur = nullptr;
    s->out_started = false;
}
