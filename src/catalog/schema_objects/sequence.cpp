// sequence.cpp: the SYS_SEQUENCES rows and the cached sequences: option values, CREATE,
// opening by name and by id, ALTER, DROP, serial columns' sequences and closing. Values
// themselves are handed out in seq_next.cpp; this file never writes CURR_VAL backwards
// except for an explicit START WITH (DESIGN-schema-objects.md "Sequences").
#include "catalog/schema_objects/sequence.h"

#include <stdio.h>
#include <string.h>

#include "catalog/security/auth_cache.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/schema_objects/sequence_int.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/registry/table_drop_ops.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

static void free_sequence(Sequence* seq);

namespace {

constexpr int MODI_DDL_DROP = 10;
constexpr int SERIAL_SCHEMA = 1;
constexpr int NAME_ROOM = 128;  // SEQ_NAME's width: longer names are refused (279)

Table* seq_tab() { return sys_tables[SYSTAB_SEQUENCES]; }

// Every object's lock 0x20<<56 | db<<32 | id has the form of a table's.
uint64_t seq_obj_lock(int db, int id) { return table_obj_lock(db, id); }
// The per-database catalog lock: node-local while a sequence is loaded, cluster-wide
// (glock's bit 59) while one is created; the two forms do not conflict.
uint64_t seq_db_lock(int db) { return db_load_lock(db); }

struct FreeText {
    char* p;
    ~FreeText() {
        if (p) mc_free(p);
    }
};

// A decimal integer text (blanks around, optional sign): 0, or 71 for no number, 73
// beyond the 64-bit range.
int parse_i64(const char* text, int64_t& out) {
    if (!text) return ERR_DATA_FORMAT;
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (*p < '0' || *p > '9') return ERR_DATA_FORMAT;
    __int128 v = 0;
    bool over = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > (__int128(1) << 64)) over = true, v = __int128(1) << 64;
    }
    while (*p == ' ' || *p == '\t') p++;
    if (*p) return ERR_DATA_FORMAT;
    if (neg) v = -v;
    if (over || v > INT64_MAX || v < INT64_MIN) return ERR_DATA_LEN;
    out = int64_t(v);
    return 0;
}

int64_t number_option(const char* text) {
    int64_t v = 0;
    if (int e = parse_i64(text, v)) om_raise2(ERR_LVL_ERROR, e);
    return v;
}

// CACHE: a 32-bit count of at least 1. A smaller one would let a reservation stand still
// or go back, so that nodes hand out the same values: refused as out of range.
int cache_option(const char* text) {
    int64_t v = number_option(text);
    if (v < 1 || v > INT32_MAX) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
    return int(v);
}

int64_t step_option(const char* text) {
    int64_t v = number_option(text);
    if (v == 0) om_raise(ERR_LVL_ERROR, ERR_SEQ_7013, "INCREMENT");
    return v;
}

// The limits, the start (or this node's next value) and the cache agree: 862, 958, 1262,
// 1259. Spans are computed in 128 bits, so extreme limits never wrap.
void check_values(int64_t start, int64_t min, int64_t max, int64_t step, int cache, bool cycle) {
    if (min > max) om_raise2(ERR_LVL_ERROR, ERR_SEQ_MAX_BELOW_MIN);
    if (start < min || start > max) om_raise2(ERR_LVL_ERROR, ERR_SEQ_START_RANGE);
    const __int128 span = __int128(max) - min;
    const __int128 abs_step = step < 0 ? -__int128(step) : __int128(step);
    if (span < abs_step) om_raise2(ERR_LVL_ERROR, ERR_SEQ_7015);
    if (cycle && __int128(cache) - 1 > span / abs_step) om_raise2(ERR_LVL_ERROR, ERR_SEQ_7012);
}

// A sequence's name split at its dots: "n", "schema.n", "ignored.schema.n"; a fourth
// part is 279 naming the first.
struct SeqName {
    char* schema;  // null when not given (curr_mem)
    char* name;
};
SeqName split_name(const char* text) {
    char* buf = mc_strdup(curr_mem(), text);
    char* dots[3];
    int n = 0;
    for (char* p = buf; *p && n < 3; ++p)
        if (*p == '.') dots[n++] = p;
    if (n == 3) {
        *dots[0] = '\0';
        om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, buf);
    }
    for (int i = 0; i < n; ++i) *dots[i] = '\0';
    if (n == 0) return {nullptr, buf};
    return {n == 1 ? buf : dots[0] + 1, dots[n - 1] + 1};
}

// A schema named in a statement: a schema of that name, else the default schema of the
// user of that name; 280 when neither.
int schema_by_name(int db, const char* name) {
    int id = get_schema_id(db, name);
    if (id <= 0) id = get_user_id(db, name);
    if (id <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, name);
    return id;
}

void take_lock(uint64_t id, int mode) {
    if (glock(id, mode, -1) == LOCK_NOT_GRANTED) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

// The scan of the row of a sequence by id (SEQ_IDX) or by (schema, name).
struct SeqRowScan {
    OMVar key{};
    OMVar schema_key{};
    CScan scan;
    SeqRowScan(int db, int id, bool for_update) : key(cata_i4_key(id)), scan(db, seq_tab(), "SEQ_ID", &key, for_update) {}
    SeqRowScan(int db, int schema, const char* name, bool for_update)
        : key(text_key(name)), schema_key(cata_i4_key(schema)), scan(db, seq_tab(), "SEQ_NAME", &key, for_update) {
        scan.add_key("SCHEMA_ID", &schema_key);
    }
    ~SeqRowScan() { var_clear(&key); }
    SeqRowScan(const SeqRowScan&) = delete;
    SeqRowScan& operator=(const SeqRowScan&) = delete;
    bool first() { return scan.begin() && scan.next(); }
    // The first row that is no serial column's sequence.
    bool first_user_row() {
        if (!scan.begin()) return false;
        while (scan.next())
            if (!get_field_bool(&scan, "IS_SYS")) return true;
        return false;
    }

private:
    static OMVar text_key(const char* s) {
        OMVar k{};
        var_set_bytes(&k, s ? s : "", uint32_t(s ? strlen(s) : 0));
        return k;
    }
};

Sequence* new_sequence(MemCtx* mem) {
    auto* seq = static_cast<Sequence*>(mc_alloc0(mem, sizeof(Sequence)));
    seq->hdr.obj_type = SEQ_TYPE;
    pthread_mutex_init(&seq->lock, nullptr);
    return seq;
}

// A cached record from the current row of the scan; no block held yet.
Sequence* sequence_from_row(int db, CScan* s) {
    Sequence* seq = new_sequence(cata_mem);
    seq->hdr.obj_id = get_field_i4(s, "SEQ_ID");
    seq->hdr.db_id = db;
    seq->hdr.schema_id = get_field_i4(s, "SCHEMA_ID");
    seq->hdr.owner_id = get_field_i4(s, "USER_ID");
    seq->hdr.row_ver = s->cur_row ? s->cur_row->rowver : 0;
    seq->hdr.is_sys = get_field_bool(s, "IS_SYS");
    char* name = get_field_str(s, "SEQ_NAME");
    seq->hdr.name = mc_strdup(cata_mem, name ? name : "");
    if (name) mc_free(name);
    seq->row_pos = s->cur_row ? s->cur_row->rowid.addr : 0;
    seq->cycle = get_field_bool(s, "IS_CYCLE");
    seq->current = get_field_i8(s, "CURR_VAL");
    seq->max_value = get_field_i8(s, "MAX_VAL");
    seq->min_value = get_field_i8(s, "MIN_VAL");
    seq->step = get_field_i8(s, "STEP_VAL");
    seq->cache_size = get_field_i4(s, "CACHE_VAL");
    if (seq->cache_size < 1) seq->cache_size = 1;  // a row written before CACHE was checked
    seq->used = seq->cache_size;
    return seq;
}

// Enters a loaded record; a copy cached meanwhile under its id wins (never two).
Sequence* publish(Sequence* seq) {
    const int db = seq->hdr.db_id, id = seq->hdr.obj_id;
    if (cache_add_obj(db, seq->hdr.schema_id, seq->hdr.name, &seq->hdr)) return seq;
    if (cache_get_obj(db, seq->hdr.schema_id, seq->hdr.name) == &seq->hdr)
        cache_remove_obj(db, seq->hdr.schema_id, seq->hdr.name);
    free_sequence(seq);
    OMDBObj* o = cache_get_obj(db, id);
    return o && o->obj_type == SEQ_TYPE ? reinterpret_cast<Sequence*>(o) : nullptr;
}

Sequence* cached_sequence(int db, int id, bool& hit) {
    OMDBObj* o = cache_get_obj(db, id);
    hit = o != nullptr;
    return o && o->obj_type == SEQ_TYPE ? reinterpret_cast<Sequence*>(o) : nullptr;
}

// Loads by (schema, name) under the node-local loader lock, looking in the cache again
// first.
Sequence* load_by_name(int db, int schema, int id, const char* name) {
    LoaderLock loading(db);
    bool hit = false;
    Sequence* seq = cached_sequence(db, id, hit);
    if (hit) return seq;
    SeqRowScan row(db, schema, name, false);
    return row.first_user_row() ? publish(sequence_from_row(db, &row.scan)) : nullptr;
}

// The sequence of a statement's name, or 199.
ObjInfo sequence_info(int db, const char* name) {
    ObjInfo info = get_obj_info(db, -1, name ? name : "");
    if (info.type != SEQ_TYPE) {
        if (info.name) mc_free(info.name);
        om_raise(ERR_LVL_ERROR, ERR_SEQ_NO_EXIST, name ? name : "");
    }
    return info;
}

}  // namespace

// ---------------------------------------------------------------- records
static void free_sequence(Sequence* seq) {
    if (!seq) return;
    pthread_mutex_destroy(&seq->lock);
    if (seq->hdr.name) mc_free(seq->hdr.name);
    mc_free(seq);
}

void seq_close_obj(OMDBObj* obj) {
    if (!obj || obj->obj_type != SEQ_TYPE) return;
    if (cache_get_obj(obj->db_id, obj->obj_id) == obj) cache_remove_obj(obj->db_id, obj->obj_id);
    free_sequence(reinterpret_cast<Sequence*>(obj));
}

void seq_release_serial(Sequence* seq) {
    if (!seq || !seq->dropped) return;
    OMDBObj* o = cache_get_obj(seq->hdr.db_id, seq->hdr.obj_id);
    if (o == &seq->hdr) {
        cache_remove_obj(seq->hdr.db_id, seq->hdr.obj_id);
        ddl_notify_ops->close_sequence(o);
    }
}

OMDBObj* close_sequence(Sequence* seq) {
    if (!seq) return nullptr;
    OMDBObj* o = cache_remove_obj(seq->hdr.db_id, seq->hdr.obj_id);
    if (o == &seq->hdr) free_sequence(seq);
    return o;
}

// The value of a MINVALUE or MAXVALUE text: 71 for no number; beyond the 64-bit range
// the smallest (MINVALUE) or largest (MAXVALUE) 64-bit value, whatever its sign.
// ---------------------------------------------------------------- option values
static long long seq_get_minvalue(const char* text) {
    int64_t v = 0;
    int e = parse_i64(text, v);
    if (e == ERR_DATA_FORMAT) om_raise2(ERR_LVL_ERROR, e);
    return e ? INT64_MIN : v;
}

static long long seq_get_maxvalue(const char* text) {
    int64_t v = 0;
    int e = parse_i64(text, v);
    if (e == ERR_DATA_FORMAT) om_raise2(ERR_LVL_ERROR, e);
    return e ? INT64_MAX : v;
}

// ---------------------------------------------------------------- creating
int cmd_create_sequence(const char* name, SeqProp* o, const char* comments) {
    SeqProp none{};
    if (!o) o = &none;
    const int64_t step = o->increment ? step_option(o->increment) : 1;
    const bool up = step > 0;
    const int64_t min = o->min_value ? seq_get_minvalue(o->min_value) : (up ? 1 : INT64_MIN);
    const int64_t max = o->max_value ? seq_get_maxvalue(o->max_value) : (up ? INT64_MAX : -1);
    const int64_t start = o->start ? number_option(o->start) : (up ? min : max);
    const int cache = o->cache ? cache_option(o->cache) : 1;
    const bool cycle = o->cycle == 1;
    check_values(start, min, max, step, cache, cycle);
    Thd* thd = _curr_thd;
    return cmd_create_sequence(thd->db_id, name, thd->user_id, cycle, start, min, max, step, cache, false, comments);
}

int cmd_create_sequence(int db, const char* name, int owner, bool cycle, long long start, long long min_value,
                        long long max_value, long long step, int cache_size, bool is_sys, const char* comments) {
    Thd* thd = _curr_thd;
    if (owner == 0) owner = thd->user_id;
    int schema = SERIAL_SCHEMA, id = 0;
    char serial_name[32];
    const char* obj_name = serial_name;
    if (name) {
        SeqName n = split_name(name);
        if (strlen(n.name) >= size_t(NAME_ROOM)) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, n.name);
        schema = n.schema ? schema_by_name(db, n.schema) : thd->schema_id;
        if (!sys_check_auth(db, thd->user_id, 0, schema, 0, SEQ_TYPE, AUTH_OP_CREATE)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        int schema_owner = get_schema_owner(db, schema);
        if (schema_owner == 0) {
            // a user's default schema is made on its first object
            char* user_name = n.schema ? nullptr : sys_get_user_name(db, schema);
            const char* sname = n.schema ? n.schema : user_name;
            if (!sname) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, "");
            create_schema(db, sname, schema, true, false, nullptr);
            schema_owner = schema;
        }
        // a sequence belongs to the owner of its schema
        if (owner != schema && schema_owner > 0) owner = schema_owner;
        const int got = glock(seq_db_lock(db), LOCK_X, -1);
        if (got == LOCK_NOT_GRANTED) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
        ObjInfo taken = get_obj_info(db, schema, n.name);
        FreeText free_taken{taken.name};
        if (taken.type != 0) {
            if (got != LOCK_HELD) gunlock(seq_db_lock(db), LOCK_X);
            om_raise(ERR_LVL_ERROR, ERR_OBJ_EXIST, n.name);
        }
        obj_name = n.name;
        id = alloc_oid(db);
    } else {
        id = alloc_oid(db);
        snprintf(serial_name, sizeof serial_name, "$SYS_SEQ_%d", id);
    }
    take_lock(seq_obj_lock(db, id), LOCK_X);

    Table* t = seq_tab();
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SEQ_ID", id);
    set_field_str(r, t, "SEQ_NAME", obj_name);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_bool(r, t, "IS_CYCLE", cycle);
    set_field_i8(r, t, "CURR_VAL", start);
    set_field_i8(r, t, "MAX_VAL", max_value);
    set_field_i8(r, t, "MIN_VAL", min_value);
    set_field_i8(r, t, "STEP_VAL", step);
    set_field_i4(r, t, "CACHE_VAL", cache_size);
    set_field_i8(r, t, "CREATE_TIME", get_sys_time());
    set_field_bool(r, t, "IS_SYS", is_sys);
    if (comments && *comments) set_field_dbstr(r, t, "COMMENTS", comments);
    ROWID rowid = insert_table_row(t, r, 0);
    reg_obj_info(db, owner, schema, id, obj_name, SEQ_TYPE, is_sys);

    Sequence* seq = new_sequence(cata_mem);
    seq->hdr.obj_id = id;
    seq->hdr.db_id = db;
    seq->hdr.schema_id = schema;
    seq->hdr.owner_id = owner;
    seq->hdr.is_sys = is_sys;
    seq->hdr.name = mc_strdup(cata_mem, obj_name);
    seq->row_pos = rowid.addr;
    seq->current = start;
    seq->max_value = max_value;
    seq->min_value = min_value;
    seq->step = step;
    seq->cache_size = cache_size < 1 ? 1 : cache_size;
    seq->used = seq->cache_size;
    seq->cycle = cycle;
    // Under the new object's X lock: a rollback takes the entry out again.
    if (!cache_add_obj(db, schema, seq->hdr.name, &seq->hdr)) free_sequence(seq);
    return id;
}

int seq_create_serial(int db, const char* name, int owner, bool cycle, int64_t start, int64_t min_value,
                      int64_t max_value, int64_t step, int cache_size, bool is_sys, const char* comments) {
    return cmd_create_sequence(db, name, owner, cycle, start, min_value, max_value, step, cache_size, is_sys, comments);
}

// ---------------------------------------------------------------- opening
Sequence* open_sequence(int db, int schema_id, const char* name, int mode) {
    if (!name) return nullptr;
    ObjInfo info = get_obj_info(db, schema_id, name);
    FreeText free_name{info.name};
    if (info.type != SEQ_TYPE) return nullptr;
    const uint64_t ol = seq_obj_lock(db, info.obj_id);
    bool fresh = false;
    if (mode != LOCK_NONE) {
        const int r = glock(ol, mode, -1);
        if (r == LOCK_NOT_GRANTED) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
        fresh = r != LOCK_HELD;
    }
    bool hit = false;
    if (Sequence* seq = cached_sequence(db, info.obj_id, hit)) return seq;
    Sequence* seq = hit ? nullptr : load_by_name(db, info.schema_id, info.obj_id, info.name);
    // No sequence row (a serial column's, or a registry entry without its row): the lock
    // this call took goes back.
    if (!seq && fresh) gunlock(ol, mode);
    return seq;
}

Sequence* seq_open_by_id(int db, int id) {
    bool hit = false;
    if (Sequence* seq = cached_sequence(db, id, hit)) return seq;
    if (hit) return nullptr;
    SeqRowScan row(db, id, false);
    if (!row.first()) return nullptr;
    return publish(sequence_from_row(db, &row.scan));
}

void seq_ids(const Sequence* seq, int32_t* obj_id, int32_t* owner_id) {
    if (obj_id) *obj_id = seq->hdr.obj_id;
    if (owner_id) *owner_id = seq->hdr.owner_id;
}

const char* seq_name(const Sequence* seq) { return seq->hdr.name; }

void get_sequence_attr(int db, int id, long long& current, long long& step) {
    current = 1;
    step = 1;
    SeqRowScan row(db, id, false);
    if (!row.first()) return;
    current = get_field_i8(&row.scan, "CURR_VAL");
    step = get_field_i8(&row.scan, "STEP_VAL");
}

// ---------------------------------------------------------------- changing
int cmd_alt_sequence(int db, const char* name, SeqProp* o) {
    SeqProp none{};
    if (!o) o = &none;
    Thd* thd = _curr_thd;
    ObjInfo info = sequence_info(db, name);
    FreeText free_name{info.name};
    const int id = info.obj_id;
    close_depend_objs(db, SEQ_TYPE, id, -1, true, true, 0);
    Sequence* seq = open_sequence(db, thd->schema_id, name, LOCK_NONE);
    if (!seq) om_raise(ERR_LVL_ERROR, ERR_SEQ_NO_EXIST, name);
    if (!sys_check_auth(db, thd->user_id, id, seq->hdr.schema_id, seq->hdr.owner_id, SEQ_TYPE, AUTH_OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);

    int64_t current, max, min, step, old_step;
    int cache;
    bool cycle;
    {
        MutexGuard g(&seq->lock);
        current = seq->current;
        max = seq->max_value;
        min = seq->min_value;
        step = old_step = seq->step;
        cache = seq->cache_size;
        cycle = seq->cycle;
    }
    if (o->cycle == 1 || o->cycle == 2) cycle = o->cycle == 1;
    if (o->increment) step = step_option(o->increment);
    if (o->min_value) min = seq_get_minvalue(o->min_value);
    if (o->max_value) max = seq_get_maxvalue(o->max_value);
    int64_t start = 0;
    if (o->start) current = start = number_option(o->start);
    if (o->cache) cache = cache_option(o->cache);
    if (o->no_max) max = step > 0 ? INT64_MAX : -1;
    if (o->no_min) min = step > 0 ? 1 : INT64_MIN;
    check_values(current, min, max, step, cache, cycle);

    SeqRowScan row(db, id, true);
    if (!row.first()) return id;
    Table* t = seq_tab();
    Record* r = new_sys_record(t);
    int64_t row_cur = get_field_i8(&row.scan, "CURR_VAL");
    if (o->cycle == 1 || o->cycle == 2) set_field_bool(r, t, "IS_CYCLE", cycle);
    if (o->max_value || o->no_max) set_field_i8(r, t, "MAX_VAL", max);
    if (o->min_value || o->no_min) set_field_i8(r, t, "MIN_VAL", min);
    if (o->increment) {
        set_field_i8(r, t, "STEP_VAL", step);
        // This node's next value moved by the change of step, but never back over values
        // a reservation (of any node) already took while the direction stays the same.
        __int128 moved = __int128(current) + step - old_step;
        if (moved > INT64_MAX) moved = INT64_MAX;
        if (moved < INT64_MIN) moved = INT64_MIN;
        int64_t next = int64_t(moved);
        if ((step > 0) == (old_step > 0)) next = step > 0 ? (next > row_cur ? next : row_cur) : (next < row_cur ? next : row_cur);
        row_cur = next;
        set_field_i8(r, t, "CURR_VAL", row_cur);
    }
    if (o->start) {
        row_cur = start;
        set_field_i8(r, t, "CURR_VAL", row_cur);
    }
    if (o->cache) set_field_i4(r, t, "CACHE_VAL", cache);
    row.scan.update(r);
    {
        // The block this node holds was reserved under the old values: it is given up, and
        // the next value comes from the row as changed.
        MutexGuard g(&seq->lock);
        seq->cycle = cycle;
        seq->step = step;
        seq->min_value = min;
        seq->max_value = max;
        seq->cache_size = cache;
        seq->current = row_cur;
        seq->used = cache;
    }
    if (!seq->hdr.is_sys) ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
    return id;
}

// ---------------------------------------------------------------- dropping
void drop_sequence(int db, const char* name, int mode) {
    Thd* thd = _curr_thd;
    ObjInfo info = sequence_info(db, name);
    FreeText free_name{info.name};
    if (mode != DROP_INTERNAL) {
        if (info.is_sys) om_raise2(ERR_LVL_ERROR, ERR_DROP_SYS_SEQUENCE);
        if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, SEQ_TYPE, AUTH_OP_DROP))
            om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        if (mode == DROP_PLAIN ? check_depend(db, info.obj_id) : check_tab_depend(db, info.obj_id))
            om_raise(ERR_LVL_ERROR, ERR_SEQ_HAS_DEPENDENTS, name);
    }
    drop_sequence(db, info);
    const int cur_db = thd->db_id > 0 ? thd->db_id : db;
    if (ddl_captured(cur_db, info.schema_id))
        table_chg_ops->modi_send_ddl(MODI_DDL_DROP, cur_db, info.schema_id, SEQ_TYPE, info.obj_id,
                                     thd->cur_sql ? thd->cur_sql : "");
}

void drop_sequence(int db, ObjInfo& info) {
    const int id = info.obj_id;
    List* dependants = get_depend_list(db, SEQ_TYPE, id, g_ddl_timeout, true, 0);
    ddl_notify(db, id, DDL_DROP_OBJ, 0, nullptr);
    table_drop_ops->del_obj_audits(db, id);
    table_drop_ops->drop_synonym_of(db, info.schema_id, info.name);
    table_drop_ops->remove_acls(db, id, SEQ_TYPE);
    remove_depend(db, id);
    OMDBObj* o = cache_get_obj(db, id);
    if (o && o->obj_type == SEQ_TYPE && o->db_id == db && o->obj_id == id) close_sequence(reinterpret_cast<Sequence*>(o));
    {
        SeqRowScan row(db, id, true);
        if (row.first()) row.scan.remove();
    }
    delete_obj_info(db, id);
    invalidate_depend_list(db, dependants, true, true);
}

void cata_drop_serial(int db, int id) {
    bool hit = false;
    if (Sequence* seq = cached_sequence(db, id, hit)) seq->dropped = true;
    {
        SeqRowScan row(db, id, true);
        if (row.first()) row.scan.remove();
    }
    delete_obj_info(db, id);
}
