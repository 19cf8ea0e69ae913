// hash_table.cpp: stored hash rows, the key hash, bucket arrays and spill partitions of
// the hash operators.
#include "exec/join/hash_table.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "exec/expr/eval.h"
#include "nodes/eval_nodes.h"
#include "core/containers/hash.h"
#include "storage/block/row.h"
#include "storage/sort/vfile.h"
#include "types/composite/composite.h"
#include "types/value.h"
#include "types/rows/value_hash_set.h"

namespace {

// Packed-row size of n cells, as build_srow lays it out.
int srow_len_of(OMVar* cells, int n, int* H, int* D) {
    srow_size_of(cells, n, 0, H, D);
    int len = *H + *D;
    // The limit is checked before the caller allocates anything, so an oversized row raises
    // without leaving memory behind.
    if (len > ROW_LIMIT) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
    return len;
}

// mem must hold H + D + 12 bytes: the packed row sits behind the link and the 4-byte hash, which
// is where the 12 in the row allocations comes from.
HashRow* new_row_in(void* mem, OMVar* cells, int n, int H, int D, uint32_t h) {
    HashRow* r = static_cast<HashRow*>(mem);
    r->next = nullptr;
    r->hash = h;
    build_srow(cells, n, r->srow(), H, D);
    return r;
}

}  // namespace

// The rule changes at 10,000 rows and the count drops there: 9,999 rows give 10,009 buckets,
// 10,000 give 5,010 when the cap allows it. The cap is not applied to the smaller tables.
int64_t hash_bucket_count(int64_t r) {
    if (r <= 9999) return r + 10;
    int64_t b = r / 2 + 10;
    return b < g_max_hash_size ? b : g_max_hash_size;
}

// Unlike hash_bucket_count, large tables are not halved: 10,000 rows give 10,010 buckets unless
// the cap is lower.
int64_t ej_hash_bucket_count(int64_t r) {
    if (r <= 9999) return r + 10;
    return r + 10 < g_max_hash_size ? r + 10 : g_max_hash_size;
}

// Must agree with the inline hash_key_value: the 4-byte branch repeats its computation, so a key
// gets one hash whichever of the two is called.
uint32_t hash_key_value_slow(int32_t type, const OMVar* value) {
    if (!value_eq_is_bytes(type) || (value->len_word & VAR_OBJECT)) return value_hash(type, value);
    const uint32_t len = var_len(value);
    if (len != 4) return static_cast<uint32_t>(tag_hash(0, var_data(value), static_cast<int>(len)));
    uint32_t w;
    memcpy(&w, var_data(value), 4);
    return static_cast<uint32_t>(tag_hash_word(0, w));
}

// Each value's hash is folded into the running one, so key order matters. NULLs are skipped, so
// with keys of one type (NULL, 5) and (5, NULL) hash alike: an equal hash makes a candidate, and
// the join condition must still decide.
uint32_t hash_key(Eval** keys, int n_keys, char* ws, OMVar* scratch) {
    int32_t h = 0;
    for (int i = 0; i < n_keys; i++) {
        var_clear(scratch);
        compute_expr(keys[i], scratch, ws);
        if (var_is_null(scratch)) continue;
        // The type's own hash: equal by comparison means equal hash (composites packed).
        h = tag_hash_word(h, hash_key_value(keys[i]->type, scratch));
    }
    var_clear(scratch);
    return static_cast<uint32_t>(h);
}

// Starts at 0, skips NULLs and folds in order just as hash_key does. A change to one must be made
// in both, or rows hashed by different functions would stop meeting.
uint32_t hash_cells(const OMVar* cells, int n, Eval** typed) {
    int32_t h = 0;
    for (int i = 0; i < n; i++) {
        if (var_is_null(&cells[i])) continue;
        h = tag_hash_word(h, hash_key_value(typed[i]->type, &cells[i]));
    }
    return static_cast<uint32_t>(h);
}

// Zeroing gives the starting state: no buckets, no partitions, divisor 0. It releases nothing, so
// a table in use must go through hash_tab_free first. A non-null scratch marks the table as
// prepared.
void hash_tab_init(HashTab* t) {
    memset(t, 0, sizeof *t);
    init_sga_ctl(&t->mem);
    t->scratch = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * 2));
    t->read_cell = t->scratch + 1;
}

void hash_tab_init_ej(HashTab* t, int pe_num) {
    hash_tab_init(t);
    // With degree 4, one ejector may receive hashes 3, 7, 11 and 15; divided by 4 they become 0,
    // 1, 2 and 3 and fill neighbouring buckets instead of every fourth one.
    t->hash_div = pe_num > 0 ? uint32_t(pe_num) : 1;
}

void hash_tab_free(HashTab* t) {
    if (!t->scratch) return;
    // Runs before the cells are freed because it still clears the read cell.
    hash_tab_stop(t);
    var_clear(t->scratch);
    mc_free(t->scratch);  // the read cell shares the block
    t->scratch = t->read_cell = nullptr;
}

// The row comes back with hash 0, unlinked and uncounted; the caller sets the hash and pushes it,
// as hash_build_add does. n_held picks the allocator, so a row that is not pushed does not move
// the table closer to work memory.
HashRow* hash_row_new(HashTab* t, OMVar* cells, int n) {
    int H, D;
    int len = srow_len_of(cells, n, &H, &D);
    void* mem =
        t->n_held < HASH_MEM_ROWS ? mc_alloc0(curr_mem(), size_t(len) + 12) : alloc_sga_mem(&t->mem, int64_t(len) + 12);
    if (!mem) return nullptr;
    return new_row_in(mem, cells, n, H, D, 0);
}

HashRow* hash_row_sga(HashTab* t, uint32_t h, OMVar* cells, int n) {
    int H, D;
    int len = srow_len_of(cells, n, &H, &D);
    void* mem = alloc_sga_mem(&t->mem, int64_t(len) + 12);
    return mem ? new_row_in(mem, cells, n, H, D, h) : nullptr;
}

void build_hash_table(HashTab* t, int64_t n_buckets) {
    t->n_buckets = n_buckets > 0 ? n_buckets : hash_bucket_count(t->n_held);
    t->buckets = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * size_t(t->n_buckets)));
    // The list is newest first; pushing each row at its chain's head restores build order.
    HashRow* r = t->list;
    while (r) {
        // List and chain use the same next field, so the successor is saved before the row is
        // relinked.
        HashRow* nx = r->next;
        HashRow** b = &t->buckets[hash_bucket_key(t, r->hash) % uint64_t(t->n_buckets)];
        r->next = *b;
        *b = r;
        r = nx;
    }
    t->list = nullptr;
}

void start_parti_mode(HashTab* t, bool pairs) {
    int n = g_hash_parti_num;
    // Zeroed, so the counts start at 0 and probe stays null when no pairs are asked for.
    t->parti = static_cast<HashParti*>(mc_alloc0(curr_mem(), sizeof(HashParti) * size_t(n)));
    t->n_parti = n;
    for (int i = 0; i < n; i++) {
        t->parti[i].build = create_vfile(true);
        if (pairs) t->parti[i].probe = create_vfile(true);
    }
    for (HashRow* r = t->list; r; r = r->next) {
        HashParti* p = &t->parti[hash_parti_of(hash_parti_key(t, r->hash), n)];
        vf_write(p->build, &r->hash, sizeof r->hash);
        vf_write_srow1(p->build, r->srow());
        p->n_build++;
    }
    t->list = nullptr;
    // Listed rows may live in this work memory, so it is freed after they are written out. n_held
    // keeps its value: HashJoinEj::prepare reads it as inner_rows after a spill, where 0 would
    // mean an empty inner side.
    free_sga_mems(&t->mem);
}

void hash_build_add_row(HashTab* t, uint32_t h, const SRow* row, int len) {
    if (!t->parti) {
        void* mem = t->n_held < HASH_MEM_ROWS ? mc_alloc(curr_mem(), size_t(len) + 12)
                                              : alloc_sga_mem(&t->mem, int64_t(len) + 12);
        if (mem) {
            HashRow* r = static_cast<HashRow*>(mem);
            r->hash = h;
            memcpy(r->row, row, size_t(len));
            hash_list_push(t, r);
            return;
        }
        // The refused row is not lost: control falls through after the switch, and the row is
        // written straight to its partition.
        start_parti_mode(t, true);
    }
    hash_parti_write_row(t, h, row, false);
}

void hash_build_add(HashTab* t, uint32_t h, OMVar* cells, int n) {
    if (!t->parti) {
        if (HashRow* r = hash_row_new(t, cells, n)) {
            r->hash = h;
            hash_list_push(t, r);
            return;
        }
        start_parti_mode(t, true);
    }
    hash_parti_write(t, h, cells, n, false);
}

// Equal hashes choose the same partition number on both sides, so partition p's probe rows need
// just partition p's build rows. With divisor 4 and 8 partitions, hash 103 gives 103 / 4 = 25 and
// 25 % 8 = partition 1. The hash goes ahead of the row, the order read_record expects.
void hash_parti_write_row(HashTab* t, uint32_t h, const SRow* row, bool probe) {
    HashParti* p = &t->parti[hash_parti_of(hash_parti_key(t, h), t->n_parti)];
    VFile* f = probe ? p->probe : p->build;
    vf_write(f, &h, sizeof h);
    vf_write_srow1(f, row);
    if (probe) p->n_probe++;
    else p->n_build++;
}

void hash_parti_write(HashTab* t, uint32_t h, OMVar* cells, int n, bool probe) {
    int H, D;
    int len = srow_len_of(cells, n, &H, &D);
    SRow* row = static_cast<SRow*>(mc_alloc0(curr_mem(), size_t(len) + 8));
    build_srow(cells, n, row, H, D);
    try {
        hash_parti_write_row(t, h, row, probe);
    } catch (...) {
        // A failed write raises, so the packed copy has to be freed on this path too.
        mc_free(row);
        throw;
    }
    mc_free(row);
}

namespace {
// Reads one record (hash, then the length-prefixed row) into the cell: false at the end.
bool read_record(VFile* f, uint32_t* h, OMVar* cell) {
    *h = 0;
    if (vf_read(f, h, sizeof *h) != int(sizeof *h)) return false;
    return vf_read_row1(f, cell) != 0;
}
SRow* cell_row(OMVar* c) { return static_cast<SRow*>(var_data_w(c)); }
}  // namespace

void parti_begin(HashTab* t, int p) {
    if (t->buckets) mc_free(t->buckets);
    t->buckets = nullptr;
    t->n_buckets = 0;
    // The previous partition's rows end here, so no pointer to one of them may be kept across this
    // call.
    free_sga_mems(&t->mem);
    t->cur_parti = p;
    HashParti* pt = &t->parti[p];
    // 31 rows give 15 buckets; 12 rows give the minimum of 10.
    int64_t nb = pt->n_build / 2 > 10 ? pt->n_build / 2 : 10;
    t->buckets = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * size_t(nb)));
    t->n_buckets = nb;
    vf_seek(pt->build, 0, 0);
    uint32_t h;
    while (read_record(pt->build, &h, t->read_cell)) {
        int len = int(var_len(t->read_cell));
        HashRow* r = static_cast<HashRow*>(alloc_sga_mem(&t->mem, int64_t(len) + 12));
        if (!r) {
            free_sga_mems(&t->mem);
            om_raise2(ERR_LVL_ERROR, ERR_MEM_ALLOC);
        }
        r->hash = h;
        // Copied out because the next record overwrites the read cell.
        memcpy(r->row, var_data(t->read_cell), size_t(len));
        // Hash 103 with divisor 4 and 8 partitions: 25 / 8 = 3 selects bucket 3. Without the
        // second division, the keys of partition 1 would all be 1 modulo 8 and crowd into fewer
        // buckets.
        HashRow** b = &t->buckets[hash_bucket_key(t, h) % uint64_t(nb)];
        // Rows spilled from the list were written newest first, so pushing at the head brings them
        // back to build order; rows written after the spill come out newest first.
        r->next = *b;
        *b = r;
    }
    vf_release_buff(pt->build);
    if (pt->probe) vf_seek(pt->probe, 0, 0);
}

// Needs parti_begin to have chosen the partition and rewound the file. The row lies in the read
// cell and lasts until the next read.
SRow* parti_next_probe(HashTab* t, uint32_t* h) {
    HashParti* pt = &t->parti[t->cur_parti];
    if (!pt->probe || !read_record(pt->probe, h, t->read_cell)) return nullptr;
    return cell_row(t->read_cell);
}

void hash_parti_pause(HashTab* t) {
    // The test of parti makes this a no-op for a table that did not spill.
    for (int i = 0; t->parti && i < t->n_parti; i++) {
        vf_release_buff(t->parti[i].build);
        vf_release_buff(t->parti[i].probe);
    }
}

void hash_tab_stop(HashTab* t) {
    if (t->buckets) mc_free(t->buckets);
    t->buckets = nullptr;
    t->n_buckets = 0;
    free_sga_mems(&t->mem);
    if (t->parti) {
        HashParti* p = t->parti;
        int n = t->n_parti;
        // Detached from the table before the files are deleted, so a repeated call finds no
        // partitions to delete again.
        t->parti = nullptr;
        t->n_parti = 0;
        for (int i = 0; i < n; i++) {
            if (p[i].build) delete_vfile(p[i].build);
            if (p[i].probe) delete_vfile(p[i].probe);
        }
        mc_free(p);
    }
    // Rows held in the memory context go with it; only the list is forgotten.
    t->list = nullptr;
    // With the count back at 0, a new build takes its first rows from the memory context again.
    // The divisor and the cell block are kept.
    t->n_held = 0;
    t->cur_parti = 0;
    if (t->read_cell) var_clear(t->read_cell);
}

// cells needs room for every column of the row, as the count comes from the row itself.
void srow2vars(const SRow* row, OMVar* cells) {
    if (row->bytes[0] & SROW_COMPRESSED) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    SRowCols cols;
    int n = srow_cols_open(row, vf_srow_len(row), &cols);
    for (int i = 0; i < n; i++) {
        OMVar* c = &cells[i];
        const uint8_t* data = nullptr;
        int cl = 0;
        int got = srow_cols_get(&cols, i, &data, &cl);
        if (got == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        // An object the cell owns is freed before its pointer is overwritten, and the ownership
        // bit is cleared with it.
        bool owned_obj = !c->own_buf && (c->buf_word & VAR_OWNS_OBJ);
        if (owned_obj) free_obj(static_cast<PlsObj*>(c->val.ptr));
        c->buf_word &= ~VAR_OWNS_OBJ;
        if (got == 0) {
            c->len_word &= ~(VAR_NOTNULL | VAR_LEN_MASK | VAR_INDIRECT | VAR_OBJECT);
            c->val.i8 = 0;
            continue;
        }
        c->buf_word &= VAR_CAP_MASK;
        c->val.i8 = 0;
        if (cl <= 8) {
            if (cl) memcpy(c->val.b, data, size_t(cl));
            c->len_word = VAR_NOTNULL | uint32_t(cl);
        } else {
            // The cell points into the row without owning the bytes, so it is valid while the row
            // is. A 9-byte value is borrowed this way; an 8-byte one is copied.
            c->val.ptr = const_cast<uint8_t*>(data);
            c->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(cl);
        }
    }
}
