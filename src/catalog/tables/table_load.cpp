// table_load.cpp: building a table descriptor from its SYS_TABLES row: the heap and the
// index-organised forms, temporary tables' own stores, large-object stores, the
// modify-log flags and the row hash cache; freeing a descriptor.
#include <string.h>

#include <algorithm>

#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cata_read.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/insert_ctls.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_load_int.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/threads/sga.h"
#include "core/containers/hash.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/block/row.h"
#include "storage/table/table_rownum.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"

static Table* open_heap_table(CScan* row);
static void build_tab_hash_cache(Table* table);

namespace {

constexpr uint64_t AUTO_PARTI_LOCK = 0xC0ull << 56;
constexpr uint64_t GTEMP_LOCK = 0xD0ull << 56;
constexpr int TAB_HASH_SIZE = 1 << TAB_HASH_BITS;
constexpr int STORE_TYPE_HEAP = 1;
constexpr int STORE_TYPE_LOB = 3;

inline uint64_t obj_key(int db, int id) { return uint64_t(uint32_t(db)) << 32 | uint32_t(id); }

// The descriptor's common part: header, own memory, character set and the columns that
// every kind reads.
Table* new_table(CScan* row, int kind) {
    auto* t = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
    MemCtx* mem = create_link_mem(cata_mem, true);
    t->hdr.obj_id = get_field_i4(row, "TABLE_ID");
    t->hdr.db_id = get_field_i4(row, "DB_ID");
    t->hdr.schema_id = get_field_i4(row, "SCHEMA_ID");
    t->hdr.owner_id = get_field_i4(row, "USER_ID");
    t->hdr.row_ver = row->cur_row ? row->cur_row->rowver : 0;
    char* name = get_field_str(row, "TABLE_NAME");
    t->hdr.name = mc_strdup(mem, name ? name : "");
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->hdr.is_sys = get_field_bool(row, "IS_SYS");
    t->hdr.mem = mem;
    t->kind = kind;
    DBInfo info{};
    if (get_db_info(t->hdr.db_id, info) && info.charset) t->charset_id = int32_t(info.charset->position);
    t->acl_mask = get_field_i4(row, "ACL_MASK");
    t->copy_num = get_field_i4(row, "COPY_NUM");
    t->field_num = get_field_i4(row, "FIELD_NUM");
    t->parti_num = 1;
    t->subparti_num = 1;
    t->hotspot_num = 1;
    t->gsto_nos = &t->gsto_no;
    t->parti_rec_nums = &t->record_num;
    // Rows too large for an SGA block go to a region that lasts as long as the table.
    init_link_mem(&t->hash_mem.big, false, mem);
    // On the thread's loading list before anything is compiled, so that a default or a
    // check naming the table finds it; off at publication or at free_table.
    cata_push_loading(&t->hdr);
    return t;
}

// A catalog table is registered as being opened before its partitions, indexes and
// constraints are read, so that what arrives for it meanwhile is recorded.
void register_opening(Table* t) {
    MutexGuard g(cata_op_mutex(t->hdr.obj_id));
    cache_add_opening_tab(t->hdr.db_id, t->hdr.schema_id, t->hdr.name, t);
}

// Label security marks and the large-object column count, after the columns loaded.
void mark_label_and_lobs(Table* t, CScan* row) {
    t->ols_pid = get_field_i4(row, "OLS_PID");
    t->ols_col_no = get_field_i4(row, "OLS_COL_NO");
    t->ols_col_opt = get_field_i4(row, "OLS_COL_OPT");
    bool col_ok = t->ols_col_no >= 0 && t->ols_col_no < t->field_num;
    if (t->ols_pid && col_ok) {
        t->fields[t->ols_col_no].ols_pid = t->ols_pid;
        t->fields[t->ols_col_no].hidden = t->ols_col_opt != 0;
    } else if (!t->ols_pid && t->ols_col_no && col_ok) {
        t->fields[t->ols_col_no].hidden = 1;
    }
    build_lob_cols(t);
}

void mark_key_used(Table* t, const int32_t* keys, int n) {
    for (int i = 0; i < n; i++)
        if (keys[i] >= 0 && keys[i] < t->field_num) t->fields[keys[i]].key_used = 1;
}

// The store-chain heads of each large-object column from SYS_LOBS.
void load_lob_stores(Table* t) {
    int parts = t->parti_type ? t->parti_num * t->subparti_num : 0;
    for (int k = 0; k < t->lob_field_num; k++) {
        LobCol& l = t->lob_cols[k];
        if (parts) l.gsto_nos = static_cast<uint32_t*>(mc_alloc0(t->hdr.mem, sizeof(uint32_t) * size_t(parts)));
        OMVar kt = cata_i4_key(t->hdr.obj_id), kc = cata_i4_key(l.field_no);
        CScan s(t->hdr.db_id, sys_tables[SYSTAB_LOBS], "TABLE_ID", &kt, false);
        s.add_key("COL_NO", &kc);
        if (!s.begin()) continue;
        while (s.next()) {
            const uint8_t* b = get_field_bin(&s, "LOB_GSTOS");
            int len = b ? get_field_len(&s, "LOB_GSTOS") : 0;
            if (!parts) {
                if (len >= 4) memcpy(&l.gsto_no, b, 4);
                continue;
            }
            int p = get_field_i4(&s, "PARTI_NO");
            if (p < 0 || p >= t->parti_num) continue;
            // One head per sub-partition, never more than the table has.
            int n = len / 4;
            if (n > t->subparti_num) n = t->subparti_num;
            if (n > 0) memcpy(&l.gsto_nos[p * t->subparti_num], b, size_t(n) * 4);
        }
    }
}

// Schema and database registrations for the modify log.
void set_modify_flags(Table* t) {
    OMVar ks = cata_i4_key(t->hdr.schema_id);
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_SCHEMAS], "SCHEMA_ID", &ks, false);
    if (s.begin() && s.next() && get_field_bool(&s, "REG_MODIFY")) t->reg_modify |= 2;
    DBInfo info{};
    if (get_db_info(t->hdr.db_id, info) && info.reg_modify) t->reg_modify |= 4;
}

// A temporary table's own node-local stores: one for the rows, one shared by its
// large-object columns.
void make_temp_stores(Table* t, CScan* row) {
    uint64_t key = obj_key(t->hdr.db_id, t->hdr.obj_id);
    if (t->temp_type == 2) glock(GTEMP_LOCK | key, LOCK_S, -1);
    t->gsto_no = create_gstore(key, 1, STORE_TYPE_HEAP, t->encry_id, 0);
    t->parti_type = t->subparti_type = 0;
    t->parti_num = t->subparti_num = 1;
    t->copy_num = 1;
    t->record_num = 0;
    t->gsto_nos = &t->gsto_no;
    t->parti_rec_nums = &t->record_num;
    t->on_commit_del = get_field_bool(row, "ON_COMMIT_DEL");
    // An instance whose rows survive commit keeps the global lock across transactions.
    if (t->temp_type == 2 && !t->on_commit_del) inc_lock_ref(GTEMP_LOCK | key);
    if (t->lob_field_num) {
        uint32_t lob = create_gstore(key, 1, STORE_TYPE_LOB, t->encry_id, 0);
        for (int k = 0; k < t->lob_field_num; k++) t->lob_cols[k].gsto_no = lob;
    }
    t->hdr.time_stamp = sys_time_us;
}

Table* heap_table_body(Table* t, CScan* row) {
    t->temp_type = get_field_i4(row, "TEMP_TYPE");
    t->parti_type = get_field_i4(row, "PARTI_TYPE");
    t->parti_num = get_field_i4(row, "PARTI_NUM");
    t->subparti_type = get_field_i4(row, "SUBPARTI_TYPE");
    t->subparti_num = get_field_i4(row, "SUBPARTI_NUM");
    t->pct_free = get_field_i4(row, "PCTFREE");
    t->hotspot_num = get_field_i4(row, "HOTSPOT_NUM");
    t->record_num = get_field_i8(row, "RECORD_NUM");
    t->slow_modify = get_field_bool(row, "SLOW_MODIFY");
    t->auto_parti_type = get_field_i4(row, "AUTO_PARTI_TYPE");
    t->auto_parti_span = get_field_i4(row, "AUTO_PARTI_SPAN");
    t->auto_parti_no = get_field_i4(row, "AUTO_PARTI_NO");
    t->ana_policy = get_field_i4(row, "ANA_POLICY");
    t->ana_period = get_field_i4(row, "ANA_PERIOD");
    t->ana_threshold = get_field_i4(row, "ANA_THRESHOLD");
    t->ana_level = get_field_i4(row, "ANA_LEVEL");
    t->reg_modify = get_field_bool(row, "REG_MODIFY") ? 1 : 0;
    t->compress_level = get_field_i4(row, "COMPRESS_LEVEL");
    t->encry_id = get_field_i4(row, "ENCRY_ID");
    t->zone_policy = get_field_i4(row, "ZONE_POLICY");
    // Sound forms of what the row may hold.
    if (t->temp_type || t->hotspot_num < 1) t->hotspot_num = 1;
    if (t->subparti_num < 1) t->subparti_num = 1;
    if (t->parti_num < 1) t->parti_num = 1;
    if (t->pct_free < 0) t->pct_free = 0;
    if (t->pct_free > 99) t->pct_free = 99;
    if (!t->parti_type) t->parti_num = 1;
    if (!t->subparti_type) t->subparti_num = 1;

    if (!load_table_fields(t, t->field_num)) return nullptr;
    mark_label_and_lobs(t, row);
    if (!t->temp_type) register_opening(t);

    if (t->temp_type == 1 || t->temp_type == 2) {
        make_temp_stores(t, row);
    } else if (t->parti_type) {
        char* pk = get_field_str(row, "PARTI_KEY");
        char* sk = get_field_str(row, "SUBPARTI_KEY");
        t->parti_keys = resolve_key_list(t, pk, &t->parti_key_num);
        t->subparti_keys = resolve_key_list(t, sk, &t->subparti_key_num);
        load_table_partis(t, 0);
        int parts = t->parti_num * t->subparti_num;
        t->parti_rec_nums = static_cast<int64_t*>(mc_alloc0(t->hdr.mem, sizeof(int64_t) * size_t(parts)));
    } else {
        t->gsto_no = get_field_oid(row, "GSTO_NO");
    }
    if (!t->temp_type) build_insert_ctls(t);
    char* hash_keys = get_field_str(row, "CACHE_HASH_KEY");
    mark_key_used(t, t->parti_keys, t->parti_key_num);
    mark_key_used(t, t->subparti_keys, t->subparti_key_num);
    if (t->ols_pid && t->ols_col_no >= 0 && t->ols_col_no < t->field_num) t->fields[t->ols_col_no].key_used = 1;
    if (!t->temp_type && t->lob_field_num) load_lob_stores(t);
    open_table_indexes(t, t->hdr.obj_id);
    load_constraints(t, t->hdr.obj_id);
    t->triggers = table_load_ops->load_table_triggers(t);
    if (!t->temp_type) t->vpd_policies = table_load_ops->load_obj_vpd_policies(t->hdr.db_id, t->hdr.obj_id);
    // The stores' own counts, not the catalog's last figure.
    t->record_num = get_table_row_num(t, false, false);
    if (!t->temp_type) set_modify_flags(t);
    if (hash_keys && *hash_keys) {
        t->hash_keys = resolve_key_list(t, hash_keys, &t->hash_key_num);
        build_tab_hash_cache(t);
    }
    return t;
}

// Loads from the SYS_TABLES row the scan stands on; any raise frees the partial table.
Table* build_from_row(CScan* row, int kind, Table* (*body)(Table*, CScan*)) {
    Table* t = new_table(row, kind);
    try {
        if (!body(t, row)) {
            free_table(t);
            return nullptr;
        }
    } catch (...) {
        free_table(t);
        throw;
    }
    return t;
}

Table* open_iot_table(CScan* row) {
    Table* t = new_table(row, TAB_IOT);
    try {
        if (!load_table_fields(t, t->field_num)) {
            free_table(t);
            return nullptr;
        }
        mark_label_and_lobs(t, row);
        register_opening(t);
        // The table's own partitioning first: a local organising index takes its
        // partitions from the table, and a table whose primary index is not made yet
        // (CREATE TABLE) still knows them, so that index is made local.
        if (get_field_i4(row, "PARTI_TYPE")) {
            t->parti_type = get_field_i4(row, "PARTI_TYPE");
            t->parti_num = std::max(get_field_i4(row, "PARTI_NUM"), 1);
            t->subparti_type = get_field_i4(row, "SUBPARTI_TYPE");
            t->subparti_num = t->subparti_type ? std::max(get_field_i4(row, "SUBPARTI_NUM"), 1) : 1;
            t->parti_keys = resolve_key_list(t, get_field_str(row, "PARTI_KEY"), &t->parti_key_num);
            t->subparti_keys = resolve_key_list(t, get_field_str(row, "SUBPARTI_KEY"), &t->subparti_key_num);
            load_table_partis(t, 0);
        }
        if (open_table_indexes(t, t->hdr.obj_id) != 1) {
            free_table(t);
            return nullptr;
        }
        // The organising index carries the partitioning; CREATE TABLE opens the table
        // before it makes that index, so a table without one still loads.
        Index* x = t->iot_index;
        if (x && x->PARTI_TYPE) {
            t->parti_type = x->PARTI_TYPE;
            t->parti_num = x->PARTI_NUM;
            t->parti_key_num = x->parti_key_num;
            t->parti_keys = x->parti_keys;
            t->parti_names = x->parti_names;
            t->parti_bounds = x->parti_bounds;
            t->subparti_type = x->SUBPARTI_TYPE;
            t->subparti_num = x->SUBPARTI_NUM < 1 ? 1 : x->SUBPARTI_NUM;
            t->subparti_key_num = x->subparti_key_num;
            t->subparti_keys = x->subparti_keys;
            t->subparti_names = x->subparti_names;
            t->subparti_bounds = x->subparti_bounds;
        }
        if (t->parti_type) {
            int parts = t->parti_num * t->subparti_num;
            t->parti_rec_nums = static_cast<int64_t*>(mc_alloc0(t->hdr.mem, sizeof(int64_t) * size_t(parts)));
        }
        load_constraints(t, t->hdr.obj_id);
        t->triggers = table_load_ops->load_table_triggers(t);
    if (!t->temp_type) t->vpd_policies = table_load_ops->load_obj_vpd_policies(t->hdr.db_id, t->hdr.obj_id);
        mark_key_used(t, t->parti_keys, t->parti_key_num);
        mark_key_used(t, t->subparti_keys, t->subparti_key_num);
        // the lets keep their row counts as heap stores do
        t->record_num = get_table_row_num(t, false, false);
    } catch (...) {
        free_table(t);
        throw;
    }
    return t;
}

// Steps 2 to 5 of loading, on the SYS_TABLES row the scan stands on.
Table* load_from_row(CScan* s) {
    int type = get_field_i4(s, "TABLE_TYPE");
    if (!get_field_bool(s, "ONLINE")) return nullptr;
    int encry = get_field_i4(s, "ENCRY_ID"), zone = get_field_i4(s, "ZONE_POLICY");
    Table* t = nullptr;
    if (type == TAB_IOT) {
        t = open_iot_table(s);
    } else if (type == TAB_HEAP && get_field_i4(s, "AUTO_PARTI_TYPE") != 0) {
        // Partitions added automatically change the row: read it again under the lock.
        int db = get_field_i4(s, "DB_ID"), id = get_field_i4(s, "TABLE_ID");
        uint64_t lk = AUTO_PARTI_LOCK | obj_key(db, id);
        glock(lk, LOCK_S, -1);
        try {
            OMVar k = cata_i4_key(id);
            CScan again(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
            if (again.begin() && again.next()) t = open_heap_table(&again);
        } catch (...) {
            gunlock(lk, LOCK_S);
            throw;
        }
        gunlock(lk, LOCK_S);
    } else if (type == TAB_HEAP) {
        t = open_heap_table(s);
    }
    if (t) {
        t->encry_id = encry;
        t->zone_policy = zone;
    }
    return t;
}

}  // namespace

// Builds a heap table from the SYS_TABLES row the scan stands on (the scan stays the
// caller's); null after a failed load, the partial descriptor freed.
static Table* open_heap_table(CScan* row) { return build_from_row(row, TAB_HEAP, heap_table_body); }

Table* disk_open_table(int db, int schema_id, int table_id, const char* name) {
    if (!name) return nullptr;
    OMVar kn{};
    var_set_bytes(&kn, name, uint32_t(strlen(name)));
    OMVar ks = cata_i4_key(schema_id);
    CScan s(db, sys_tables[SYSTAB_TABLES], "TABLE_NAME", &kn, false);
    s.add_key("SCHEMA_ID", &ks);
    var_clear(&kn);
    if (!s.begin() || !s.next()) return nullptr;
    int found = get_field_i4(&s, "TABLE_ID");
    if (found != table_id) {
        reg_sys_trace("TABLE", "table %s not exist oid=%d,nid=%d", name, table_id, found);
        om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    }
    return load_from_row(&s);
}

Table* load_table(int db, int table_id) {
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
    if (!s.begin() || !s.next()) return nullptr;
    return load_from_row(&s);
}

void free_table(Table* t) {
    if (!t) return;
    // first, under the policy latch: a reader that found the table in the cache is done
    // with its list before the descriptor goes
    table_load_ops->close_table_vpd_policies(t);
    // A failed load may have given a cached parent its mirror, or a cached child this
    // table's index: neither may outlive the descriptor.
    drop_fk_mirrors(t);
    cata_pop_loading(&t->hdr);
    {
        MutexGuard g(cata_op_mutex(t->hdr.obj_id));
        if (cache_get_opening_tab(t->hdr.db_id, t->hdr.obj_id) == t)
            cache_remove_opening_tab(t->hdr.db_id, t->hdr.obj_id);
    }
    free_sga_mems(&t->hash_mem);
    if (t->hdr.mem) destroy_mem_ctx(t->hdr.mem);
    mc_free(t);
}

void build_lob_cols(Table* t) {
    t->lob_field_num = 0;
    for (int i = 0; i < t->field_num; i++)
        if (t->fields[i].is_lob) t->lob_field_num++;
    if (t->lob_field_num)
        t->lob_cols = static_cast<LobCol*>(mc_alloc0(t->hdr.mem, sizeof(LobCol) * size_t(t->lob_field_num)));
    for (int i = 0, k = 0; i < t->field_num; i++)
        if (t->fields[i].is_lob) {
            LobCol& l = t->lob_cols[k++];
            l.field_no = i;
            l.present = 1;
            l.gsto_nos = &l.gsto_no;
        }
}

uint32_t tab_row_hash(Table* t, const uint8_t* row, int len) {
    int32_t h = 0;
    const SRow* r = reinterpret_cast<const SRow*>(row);
    for (int i = 0; i < t->hash_key_num; i++) {
        const uint8_t* d = nullptr;
        int dl = 0;
        if (srow_get_col(r, len, t->hash_keys[i], &d, &dl) <= 0) dl = 0;
        h = tag_hash(h, d, dl);
    }
    return uint32_t(h);
}

namespace {

struct HashBuild {
    Table* t;
    bool failed;
};

void hash_one_row(void* ctx, const uint8_t* image, int len, ROWID) {
    auto* b = static_cast<HashBuild*>(ctx);
    if (b->failed) return;
    Table* t = b->t;
    int n = len - HEAP_ROW_HEAD;
    if (n < 0) return;
    const uint8_t* row = image + HEAP_ROW_HEAD;
    auto* h = static_cast<HashRow*>(alloc_sga_mem(&t->hash_mem, int64_t(sizeof(HashRow)) + n));
    if (!h) {
        b->failed = true;
        return;
    }
    h->hash = tab_row_hash(t, row, n);
    memcpy(h->row, row, size_t(n));
    HashRow*& head = t->hash_buckets[h->hash & (TAB_HASH_SIZE - 1)];
    h->next = head;
    head = h;
}

// The blocks now held by the table leave the building thread's clean-up list, so that
// they stay with the table until free_table.
void keep_sga_blocks(SGACtl* ctl) {
    for (SGABlk* b = ctl->first; b; b = b->next) {
        ThdRes& r = b->res;
        if (r.next) {
            r.prev->next = r.next;
            r.next->prev = r.prev;
        }
        r.prev = r.next = nullptr;
    }
}

}  // namespace

// Builds the row hash cache over the CACHE_HASH_KEY columns; given up (no buckets)
// when the SGA work memory refuses a row.
static void build_tab_hash_cache(Table* t) {
    free_sga_mems(&t->hash_mem);
    if (t->hash_buckets) mc_free(t->hash_buckets);
    t->hash_buckets = static_cast<HashRow**>(mc_alloc0(t->hdr.mem, sizeof(HashRow*) * TAB_HASH_SIZE));
    HashBuild b{t, false};
    cata_read_ops->read_seq(t, false, hash_one_row, &b);
    if (b.failed) {
        free_sga_mems(&t->hash_mem);
        mc_free(t->hash_buckets);
        t->hash_buckets = nullptr;
        return;
    }
    keep_sga_blocks(&t->hash_mem);
}
