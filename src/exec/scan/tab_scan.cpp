// tab_scan.cpp: what the table and index scans share: the key ranges evaluated and merged
// per execution, opening the execution's table, the partition and store walk of the
// sequential and stored-row scans with its copy choice, skip and retry, and the private
// partition copy of an interval-partitioned table.
#include <string.h>

#include "catalog/tables/partition.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/scan/tab_walk.h"
#include "nodes/eval_nodes.h"
#include "exec/scan/scan_keys.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"

// ---------------------------------------------------------------- key ranges
namespace {

Key* key_ref(Key* base, int i, int n) {
    return reinterpret_cast<Key*>(reinterpret_cast<char*>(base) + int64_t(i) * key_size(n));
}

void key_clear(Key* k) {
    for (int i = 0; i < k->col_num; i++) var_clear(&k->cols[i].val);
}

// dst takes src's parts and values; src is left empty (its values owned by dst now).
void key_take(Key* dst, Key* src, int n) {
    key_clear(dst);
    memcpy(dst, src, size_t(key_size(n)));
    memset(src, 0, size_t(key_size(n)));
}

void free_keys(Key*& a, int ranges, int n) {
    if (!a) return;
    for (int i = 0; i < ranges; i++) key_clear(key_ref(a, i, n));
    mc_free(a);
    a = nullptr;
}

// One bound evaluated in this execution into k (n parts).
void eval_bound(IKey* b, int n, Key* k, char* ws) {
    k->col_num = n;
    for (int i = 0; i < n; i++) {
        KeyCol& c = k->cols[i];
        Eval* e = b->parts[i];
        if (int m = ikey_part_marker(e)) {
            c.bound = m;
            c.type_id = 0;
            continue;
        }
        c.bound = 0;
        c.type_id = e->type;
        compute_expr(e, &c.val, ws);
    }
}

// Removes range j of n (its values already released or taken).
void remove_range(Key* lows, Key* highs, int j, int n, int parts) {
    size_t sz = size_t(key_size(parts));
    memmove(key_ref(lows, j, parts), key_ref(lows, j + 1, parts), sz * size_t(n - j - 1));
    memmove(key_ref(highs, j, parts), key_ref(highs, j + 1, parts), sz * size_t(n - j - 1));
    memset(key_ref(lows, n - 1, parts), 0, sz);
    memset(key_ref(highs, n - 1, parts), 0, sz);
}

// Range j takes in the ranges after it that it overlaps, then one that it touches.
int absorb(Key* lows, Key* highs, int j, int n, int parts) {
    while (j + 1 < n && tab_key_cmp(key_ref(highs, j, parts), key_ref(lows, j + 1, parts), parts) > 0) {
        Key* hj = key_ref(highs, j, parts);
        Key* hk = key_ref(highs, j + 1, parts);
        if (tab_key_cmp(hk, hj, parts) > 0) key_take(hj, hk, parts);
        else key_clear(hk);
        key_clear(key_ref(lows, j + 1, parts));
        remove_range(lows, highs, j + 1, n, parts);
        n--;
    }
    if (j + 1 < n && tab_key_cmp(key_ref(highs, j, parts), key_ref(lows, j + 1, parts), parts) == 0) {
        key_take(key_ref(highs, j, parts), key_ref(highs, j + 1, parts), parts);
        key_clear(key_ref(lows, j + 1, parts));
        remove_range(lows, highs, j + 1, n, parts);
        n--;
    }
    return n;
}

// Merges [L, H] into the n sorted ranges; the new count. L and H are taken or released.
int merge_range(Key* lows, Key* highs, int n, int parts, Key* L, Key* H) {
    for (int j = 0; j < n; j++) {
        Key* lj = key_ref(lows, j, parts);
        Key* hj = key_ref(highs, j, parts);
        if (tab_key_cmp(L, lj, parts) < 0) {
            size_t sz = size_t(key_size(parts));
            memmove(key_ref(lows, j + 1, parts), lj, sz * size_t(n - j));
            memmove(key_ref(highs, j + 1, parts), hj, sz * size_t(n - j));
            memcpy(lj, L, sz);
            memcpy(hj, H, sz);
            memset(L, 0, sz);
            memset(H, 0, sz);
            return absorb(lows, highs, j, n + 1, parts);
        }
        if (tab_key_cmp(L, hj, parts) <= 0) {
            if (tab_key_cmp(H, hj, parts) > 0) key_take(hj, H, parts);
            else key_clear(H);
            key_clear(L);
            return absorb(lows, highs, j, n, parts);
        }
    }
    key_take(key_ref(lows, n, parts), L, parts);
    key_take(key_ref(highs, n, parts), H, parts);
    return n + 1;
}

// One level: `pairs` bound pairs into merged ranges; their count.
int merge_level(IKey* lows_in, IKey* highs_in, int pairs, Key*& lows, Key*& highs, char* ws) {
    int parts = lows_in->count;
    size_t sz = size_t(key_size(parts));
    lows = static_cast<Key*>(mc_alloc0(curr_mem(), sz * size_t(pairs)));
    highs = static_cast<Key*>(mc_alloc0(curr_mem(), sz * size_t(pairs)));
    auto* L = static_cast<Key*>(mc_alloc0(curr_mem(), sz));
    auto* H = static_cast<Key*>(mc_alloc0(curr_mem(), sz));
    struct Tmp {
        Key* l;
        Key* h;
        ~Tmp() {
            key_clear(l);
            key_clear(h);
            mc_free(l);
            mc_free(h);
        }
    } tmp{L, H};
    int n = 0;
    for (int i = 0; i < pairs; i++) {
        eval_bound(ikey_at(lows_in, i, parts), parts, L, ws);
        eval_bound(ikey_at(highs_in, i, parts), parts, H, ws);
        n = merge_range(lows, highs, n, parts, L, H);
        L->col_num = H->col_num = 0;
    }
    return n;
}

int parts_of(IKey* k) { return k ? k->count : 0; }

}  // namespace

void tab_eval_bound(IKey* b, int n, Key* k, char* ws) { eval_bound(b, n, k, ws); }
Key* tab_key_at(Key* base, int i, int n) { return key_ref(base, i, n); }
void tab_free_keys(Key*& a, int ranges, int n) { free_keys(a, ranges, n); }
int tab_merge_ranges(IKey* lows_in, IKey* highs_in, int pairs, Key*& lows, Key*& highs, char* ws) {
    return merge_level(lows_in, highs_in, pairs, lows, highs, ws);
}

int tab_key_cmp(const Key* a, const Key* b, int n) {
    for (int i = 0; i < n; i++) {
        const KeyCol& x = a->cols[i];
        const KeyCol& y = b->cols[i];
        if (x.bound) return x.bound;
        if (y.bound) return -y.bound;
        // two NULLs are equal, so that sorts over this order stay inside their lists
        if (var_is_null(&x.val)) {
            if (var_is_null(&y.val)) continue;
            return -1;
        }
        if (var_is_null(&y.val)) return 1;
        TType* t = get_sys_type(TypeID(x.type_id));
        if (!t || !t->cmp) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, t && t->name ? t->name : "?");
        int r = t->cmp(var_data(&x.val), int(var_len(&x.val)), var_data(&y.val), int(var_len(&y.val)));
        if (r) return r > 0 ? 1 : -1;
    }
    return 0;
}

void init_parti_keys(TabScan* scan, TabState* s, char* ws) {
    free_keys(s->parti_lows, s->parti_range_num, parts_of(scan->parti_low_keys));
    free_keys(s->parti_highs, s->parti_range_num, parts_of(scan->parti_low_keys));
    free_keys(s->subparti_lows, s->subparti_range_num, parts_of(scan->subparti_low_keys));
    free_keys(s->subparti_highs, s->subparti_range_num, parts_of(scan->subparti_low_keys));
    s->parti_range_num = s->subparti_range_num = 0;
    if (scan->parti_key_num > 0)
        s->parti_range_num = merge_level(scan->parti_low_keys, scan->parti_high_keys, scan->parti_key_num,
                                         s->parti_lows, s->parti_highs, ws);
    if (scan->subparti_key_num > 0)
        s->subparti_range_num = merge_level(scan->subparti_low_keys, scan->subparti_high_keys, scan->subparti_key_num,
                                            s->subparti_lows, s->subparti_highs, ws);
}

// ---------------------------------------------------------------- the execution's table
namespace {

// The shared descriptor, opened as a reader; it stays cached and its object lock stays
// with the transaction, so the execution has nothing to give back.
Table* open_by_id(int db, int tab) { return open_table(db, tab, LOCK_IS); }
void keep_opened(Table*) {}

}  // namespace

const TabOpenOps tab_open_ops_default = {open_by_id, keep_opened};
const TabOpenOps* tab_open_ops = &tab_open_ops_default;

Table* tab_open_for(TabScan* scan, TabState* s) {
    if (scan->table) {
        s->tab = scan->table;
        return s->tab;
    }
    Table* t = tab_open_ops->open(scan->db_id, scan->tab_id);
    if (!t) om_raise2(ERR_LVL_ERROR, ERR_TABLE_DROPPED);
    s->tab = t;
    s->tab_owned = 1;
    return t;
}

namespace {

void free_private_copy(Table* c) {
    for (int p = 0; p < c->parti_num; p++) {
        if (c->parti_names && c->parti_names[p]) mc_free(c->parti_names[p]);
        if (c->parti_bounds && c->parti_bounds[p]) {
            for (int k = 0; k < c->parti_key_num; k++) var_clear(&c->parti_bounds[p][k]);
            mc_free(c->parti_bounds[p]);
        }
    }
    for (void* p : {static_cast<void*>(c->parti_names), static_cast<void*>(c->parti_bounds),
                    static_cast<void*>(c->parti_online), static_cast<void*>(c->gsto_nos),
                    static_cast<void*>(c->parti_keys), static_cast<void*>(c->hdr.name), static_cast<void*>(c->fields)})
        if (p) mc_free(p);
    mc_free(c);
}

}  // namespace

void tab_release_state(TabScan* scan, TabState* s) {
    free_keys(s->parti_lows, s->parti_range_num, parts_of(scan->parti_low_keys));
    free_keys(s->parti_highs, s->parti_range_num, parts_of(scan->parti_low_keys));
    free_keys(s->subparti_lows, s->subparti_range_num, parts_of(scan->subparti_low_keys));
    free_keys(s->subparti_highs, s->subparti_range_num, parts_of(scan->subparti_low_keys));
    s->parti_range_num = s->subparti_range_num = 0;
    release_table(s);
}

void release_table(TabState* s) {
    Table* t = s->tab;
    if (t && s->tab_owned == 1) tab_open_ops->close(t);
    else if (t && s->tab_owned == 2) free_private_copy(t);
    s->tab = nullptr;
    s->tab_owned = 0;
}

// ---------------------------------------------------------------- the walk
int tab_read_mode(Table* t, bool for_update, bool read_current) {
    return (!for_update && !read_current ? 1 : 0) | (t->slow_modify ? 2 : 0);
}

void tab_copy_to_read(uint32_t gsto, int mode, uint16_t& node, uint32_t& sto) {
    bool reading_copy = g_read_copy2 ? mode >= 0 && (mode & 1) : mode == 3;
    if (reading_copy) {
        get_copy_info2(gsto, node, sto, mode);
        return;
    }
    uint32_t split = 0;
    get_major_info(gsto, node, sto, split);
}

void tab_let_to_read(uint32_t gsto, int mode, uint16_t& node, uint32_t& sto, uint32_t& next) {
    get_let_copy(gsto, node, sto, next, tab_copy_to_read, mode);
}

void let_walk_ends(UIotState* u, Index* idx, uint32_t gsto, uint32_t next) {
    u->let_gsto = gsto;
    u->stop_gsto = next;
    u->key_types = idx ? idx->key_types : nullptr;
    u->key_cols = idx ? idx->key_num : 0;
}

bool tab_skip_store_err(const OMEx& e, Table* t, uint32_t gsto, const char* fmt) {
    if (!g_seqscan_skip_err || e.level != ERR_LVL_ERROR || e.number != ERR_STORE_SWITCHING) return false;
    reg_sys_trace("STORE_ERR", fmt, t->hdr.name ? t->hdr.name : "", int(gsto));
    if (_curr_thd->err_level > 1) clear_error_slot();
    return true;
}

uint32_t tab_head_store(Table* t, int i) {
    // an index-organised table's rows are in the lets of its organising index
    if (t->kind == TAB_IOT) return t->iot_index && t->iot_index->slots ? t->iot_index->slots[i].head : 0;
    if (t->gsto_nos) return t->gsto_nos[i];
    return i == 0 ? t->gsto_no : 0;
}

int tab_subparti_count(Table* t) { return t->subparti_type && t->subparti_num > 0 ? t->subparti_num : 1; }

namespace {

bool online(Table* t, int p) { return !t->parti_online || ((t->parti_online[p / 8] >> (p % 8)) & 1); }

bool next_partition(const WalkCfg& c, WalkState* s) {
    Table* t = s->tab;
    int count = t->parti_num > 0 ? t->parti_num : 1;
    while (s->parti_no < count - 1) {
        int p = ++s->parti_no;
        if (c.clip && !test_parti_name(t, p, c.clip)) continue;
        if (!online(t, p)) continue;
        if (t->parti_type && s->parti_range_num > 0 &&
            !test_parti_cond(t, s->parti_lows, s->parti_highs, s->parti_range_num, p))
            continue;
        return true;
    }
    return false;
}

// Points the storage scan at the copy of gsto_no to read and starts it, waiting out a
// moved copy. False when the store is skipped (no usable copy, "seqscan_skip_err" on).
bool open_store(const WalkCfg& c, WalkState* s, char* ws) {
    uint16_t node = 0;
    uint32_t sto = 0;
    const bool iot = s->tab->kind == TAB_IOT;
    try {
        if (iot) tab_let_to_read(s->gsto_no, c.read_mode, node, sto, s->next_gsto_no);
        else tab_copy_to_read(s->gsto_no, c.read_mode, node, sto);
    } catch (const OMEx& e) {
        if (tab_skip_store_err(e, s->tab, s->gsto_no, "tab=%s,gsto=%d not have marjor")) {
            if (iot) s->next_gsto_no = get_next_gstore(s->gsto_no, nullptr);
            return false;
        }
        throw;
    }
    UScanState* u = c.store_scan->us(ws);
    u->node_id = node;
    u->sto_no = sto;
    if (iot)
        let_walk_ends(static_cast<UIotScan*>(c.store_scan)->is(ws), s->tab->iot_index, s->gsto_no, s->next_gsto_no);
    for (int retries = 0;; retries++) {
        if (c.store_scan->begin(ws)) return true;
        // Any other refusal leaves the storage scan ended: next moves on to the next store.
        if (u->err_code != USCAN_MOVED) return true;
        if (retries >= TAB_MOVED_TRIES) om_raise2(ERR_LVL_ERROR, ERR_STORAGE_UNIT_MOVED);
        u->err_code = 0;
        uscan_ops->sleep_ms(TAB_MOVED_WAIT_MS);
        reget_gstore(s->gsto_no);
        uint32_t split = 0;
        if (iot) tab_let_to_read(s->gsto_no, -1, node, sto, s->next_gsto_no);
        else get_major_info(s->gsto_no, node, sto, split);
        u->node_id = node;
        u->sto_no = sto;
        if (iot)
            let_walk_ends(static_cast<UIotScan*>(c.store_scan)->is(ws), s->tab->iot_index, s->gsto_no, s->next_gsto_no);
    }
}

}  // namespace

// Moves the walk to the next (sub-)partition that may hold rows; sets gsto_no and
// tail_gsto_no. False when none is left.
static bool switch_parti(const WalkCfg& c, WalkState* s) {
    Table* t = s->tab;
    const int subs = tab_subparti_count(t);
    for (;;) {
        if (!t->subparti_type) {
            if (!next_partition(c, s)) return false;
            s->gsto_no = tab_head_store(t, s->parti_no * subs);
        } else {
            for (;;) {
                if (s->parti_no < 0 || s->subparti_no >= subs - 1) {
                    if (!next_partition(c, s)) return false;
                    s->subparti_no = -1;
                }
                int sp = ++s->subparti_no;
                if (c.clip && !test_subparti_name(t, sp, c.clip)) continue;
                if (s->subparti_range_num > 0 &&
                    !test_subparti_cond(t, s->subparti_lows, s->subparti_highs, s->subparti_range_num, sp))
                    continue;
                break;
            }
            s->gsto_no = tab_head_store(t, s->parti_no * subs + s->subparti_no);
        }
        // A (sub-)partition without a store holds nothing.
        if (s->gsto_no == 0) continue;
        s->tail_gsto_no = get_tail_gstore(s->gsto_no, nullptr);
        return true;
    }
}

bool walk_begin(const WalkCfg& c, WalkState* s, char* ws) {
    s->parti_no = -1;
    s->subparti_no = s->tab->subparti_type ? -1 : 0;
    init_parti_keys(c.scan, s, ws);
    if (!switch_parti(c, s)) return false;
    if (open_store(c, s, ws)) return true;
    return walk_advance(c, s, ws);
}

bool walk_advance(const WalkCfg& c, WalkState* s, char* ws) {
    c.store_scan->stop(ws);
    for (;;) {
        uint32_t prev = s->gsto_no;
        const bool iot = s->tab->kind == TAB_IOT;
        // An index-organised table's walk goes on with the let that followed the one it
        // read when that one's copy was chosen (tab_let_to_read): the lets appended
        // since hold rows moved out of a split let, which the walk must still meet, unless
        // it read them in the store they were moved from. The let scans pass over the
        // statement's own new rows by record id.
        s->gsto_no = iot ? s->next_gsto_no : get_next_gstore(prev, nullptr);
        // Heap stores appended after the walk entered this chain hold only rows written
        // since, and are not read by this execution.
        const bool past_tail = prev == s->tail_gsto_no && !iot;
        if (s->gsto_no == 0 || past_tail) {
            if (!switch_parti(c, s)) return false;
        }
        if (open_store(c, s, ws)) return true;
    }
}

const uint8_t* uscan_row_image(UScanState* u, int* len) {
    if (!u->row) {
        *len = 0;
        return nullptr;
    }
    if (tup_compressed(u->row)) {
        *len = int(var_len(&u->row_unzip));
        return static_cast<const uint8_t*>(var_data(&u->row_unzip));
    }
    *len = u->row_len;
    return u->row;
}

// ---------------------------------------------------------------- interval partitions
namespace {

constexpr uint64_t INTERVAL_LOCK_CLASS = 0xC000000000000000ull;

}  // namespace

// The private copy of an interval-partitioned table's partition layout, made under the
// cluster-wide table lock in S so that partitions made later are not visited.
static Table* tab_private_copy(Table* t, int db_id, int tab_id) {
    const uint64_t lock_id = INTERVAL_LOCK_CLASS | uint64_t(uint32_t(db_id)) << 32 | uint32_t(tab_id);
    glock(lock_id, LOCK_S, -1);
    struct Release {
        uint64_t id;
        ~Release() { gunlock(id, LOCK_S); }
    } release{lock_id};
    MemCtx* mem = curr_mem();
    auto* c = static_cast<Table*>(mc_alloc0(mem, sizeof(Table)));
    c->hdr.obj_id = t->hdr.obj_id;
    c->hdr.db_id = t->hdr.db_id;
    c->hdr.schema_id = t->hdr.schema_id;
    c->hdr.owner_id = t->hdr.owner_id;
    c->hdr.name = t->hdr.name ? mc_strdup(mem, t->hdr.name) : nullptr;
    c->hdr.obj_type = OBJ_TYPE_TABLE;
    c->kind = t->kind;
    c->slow_modify = t->slow_modify;
    c->auto_parti_type = t->auto_parti_type;
    c->parti_type = t->parti_type;
    const int n = c->parti_num = t->parti_num > 0 ? t->parti_num : 1;
    c->parti_key_num = t->parti_key_num;
    c->subparti_num = 1;
    if (t->parti_key_num > 0 && t->parti_keys) {
        c->parti_keys = static_cast<int32_t*>(mc_alloc(mem, sizeof(int32_t) * size_t(t->parti_key_num)));
        memcpy(c->parti_keys, t->parti_keys, sizeof(int32_t) * size_t(t->parti_key_num));
    }
    // The columns as the partition routing reads them (their types, which are never
    // freed); names and other parts of the table's memory are not kept.
    c->field_num = t->field_num;
    c->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * size_t(t->field_num > 0 ? t->field_num : 1)));
    for (int f = 0; f < t->field_num; f++) {
        c->fields[f].type = t->fields[f].type;
        c->fields[f].prec = t->fields[f].prec;
        c->fields[f].varying = t->fields[f].varying;
        c->fields[f].deleted = t->fields[f].deleted;
    }
    if (t->parti_names) {
        c->parti_names = static_cast<char**>(mc_alloc0(mem, sizeof(char*) * size_t(n)));
        for (int p = 0; p < n; p++) c->parti_names[p] = t->parti_names[p] ? mc_strdup(mem, t->parti_names[p]) : nullptr;
    }
    if (t->parti_bounds) {
        c->parti_bounds = static_cast<OMVar**>(mc_alloc0(mem, sizeof(OMVar*) * size_t(n)));
        for (int p = 0; p < n; p++) {
            if (!t->parti_bounds[p]) continue;
            c->parti_bounds[p] = static_cast<OMVar*>(mc_alloc0(mem, sizeof(OMVar) * size_t(c->parti_key_num)));
            for (int k = 0; k < c->parti_key_num; k++) {
                const OMVar* b = &t->parti_bounds[p][k];
                if (!var_is_null(b)) var_set_bytes(&c->parti_bounds[p][k], var_data(b), var_len(b));
            }
        }
    }
    if (t->parti_online) {
        c->parti_online = static_cast<uint8_t*>(mc_alloc(mem, size_t((n + 7) / 8)));
        memcpy(c->parti_online, t->parti_online, size_t((n + 7) / 8));
    }
    // The head of each partition (sub-partitions are not copied: such tables have none).
    const int subs = tab_subparti_count(t);
    c->gsto_nos = static_cast<uint32_t*>(mc_alloc0(mem, sizeof(uint32_t) * size_t(n)));
    for (int p = 0; p < n; p++) c->gsto_nos[p] = tab_head_store(t, p * subs);
    c->gsto_no = c->gsto_nos[0];
    return c;
}

void tab_walk_open(TabScan* scan, TabState* s) {
    Table* t = tab_open_for(scan, s);
    if (!t->auto_parti_type) return;
    Table* c =
        tab_private_copy(t, scan->db_id ? scan->db_id : t->hdr.db_id, scan->tab_id ? scan->tab_id : t->hdr.obj_id);
    release_table(s);
    s->tab = c;
    s->tab_owned = 2;
}
