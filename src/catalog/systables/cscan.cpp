// cscan.cpp: the catalog scan: keys and the index choice, materialised rows, update and
// delete through the table-row operations, and the column getters and setters.
#include "catalog/systables/cscan.h"

#include <string.h>
#include <unistd.h>

#include "catalog/systables/cata_read.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/cluster_facts.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"
#include "storage/heap/heap.h"
#include "storage/lob/lob_access.h"
#include "storage/road/table_lob.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/lob/lob.h"

int cscan_retry_ms = 3000;
int cscan_retry_tries = 20;

namespace {

constexpr int SYSTAB_ALWAYS_CI_MAX_ID = 3;  // SYS_DATABASES, SYS_SCHEMAS, SYS_USERS

bool is_text(const TField& f) { return f.type->type_id == TYPE_CHAR; }
bool is_int(TypeID t) { return t == TYPE_I1 || t == TYPE_I2 || t == TYPE_I4 || t == TYPE_I8; }

// An integer cell's value (0 for a length no integer type has).
int64_t int_of(const void* p, int len) {
    int64_t v = 0;
    return get_int_host(p, len, &v) ? v : 0;
}

// Text equality, trailing blanks ignored (fixed-width CHAR values are padded).
bool text_equal(const uint8_t* a, int la, const uint8_t* b, int lb, bool ci) {
    while (la > 0 && a[la - 1] == ' ') la--;
    while (lb > 0 && b[lb - 1] == ' ') lb--;
    if (la != lb) return false;
    for (int i = 0; i < la; i++) {
        uint8_t x = a[i], y = b[i];
        if (ci) {
            if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
            if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
        }
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Named in every CLOB value the catalog writes, so that SQL reads the texts right.
int8_t cata_clob_charset() {
    uint32_t id = om_charset_utf8_general_ci ? om_charset_utf8_general_ci->position : 0;
    return id <= 127 ? int8_t(id) : 0;
}

namespace {

const SRow* packed(const uint8_t* image) { return reinterpret_cast<const SRow*>(image + HEAP_ROW_HEAD); }

// Only what a failover clears is waited out; anything else (a damaged row, a missing
// store) would never pass.
bool failover_error(const OMEx& e) {
    return e.level <= ERR_LVL_ERROR &&
           (e.number == ERR_NODE_FAILED || e.number == ERR_STORE_SWITCHING || e.number == ERR_NOT_MAJOR_COPY);
}

// Whether a read that failed with e is tried again after the pause: a failover error, and
// fewer than cscan_retry_tries tries so far. A failover ends within that time; an error
// that outlasts it (a block that is gone for good) is raised, so no reader, and no stop
// waiting for that reader's session, waits for ever.
bool retry_read(const OMEx& e, int& tries) {
    // A node cut off from the cluster waits for no failover: none ends its cut.
    if (!failover_error(e) || ++tries >= cscan_retry_tries || clu_cut_off.load()) return false;
    sleep_us(useconds_t(cscan_retry_ms) * 1000);
    return true;
}

// A large-object cell of a row written before system LOB columns took the stored forms:
// the bare text. A text holds no NUL byte, so it never starts like a stored form, whose
// tag has 0 in bytes 1 and 2 (an empty in-row value included).
bool bare_lob_text(const TField& f, const OMVar* c) {
    if (!f.is_lob || var_is_null(c)) return false;
    const auto* d = static_cast<const uint8_t*>(var_data(c));
    return var_len(c) < uint32_t(LOB_INROW_HEAD) || d[1] || d[2];
}

// A memory LOB value holding a copy of the text; the row's insert or update stores it.
void lob_text_value(OMVar* c, const void* text, uint32_t n) { lob_make_owned(c, text, n, cata_clob_charset()); }

// A copy of the current cell for a new or rewritten row: a bare text becomes a memory
// value, so every row written from here on holds a stored form.
void copy_cell(OMVar* to, const TField& f, const OMVar* from) {
    if (bare_lob_text(f, from)) lob_text_value(to, var_data(from), var_len(from));
    else if (!var_is_null(from)) var_set_bytes(to, var_data(from), var_len(from));
}

int field_of_getter(CScan* s, const char* col) {
    int f = get_field_no(s->table, col);
    if (f == PSEUDO_ROWID) return s->table->field_num;
    if (f == PSEUDO_ROWVER) return s->table->field_num + 1;
    if (f < 0) om_raise(ERR_LVL_ERROR, ERR_RELATION_NO_COLUMN, s->table->hdr.name, col);
    return f;
}

OMVar* cell_of(CScan* s, const char* col) { return &s->cur[field_of_getter(s, col)]; }

}  // namespace

CScan::CScan(int db, Table* systab, const char* key_col, OMVar* key_value, bool upd)
    : table(systab), mem(create_link_mem(curr_mem(), false)), for_update(upd), index(nullptr), index_keys(0),
      keys(nullptr), key_num(0), key_cap(0), chunks(nullptr), chunk_num(0), row_num(0), cur_no(-1), cur(nullptr),
      cur_row(nullptr) {
    if (db > 0) {
        if (table->field_num < 1 || cata_name_cmp(table->fields[0].name, "DB_ID") != 0)
            om_raise(ERR_LVL_ERROR, ERR_RELATION_NO_COLUMN, table->hdr.name, "DB_ID");
        OMVar v{};
        v.len_word = VAR_NOTNULL | 4;
        v.val.i4 = db;
        push_key(0, &v);
    }
    if (key_col) add_key(key_col, key_value);
    choose_index();
    cur = static_cast<OMVar*>(mc_alloc0(mem, sizeof(OMVar) * size_t(table->field_num + 2)));
}

CScan::~CScan() {
    free_rows();
    destroy_mem_ctx(mem);
}

void CScan::add_key(const char* col, OMVar* value) {
    int f = get_field_no(table, col);
    if (f < 0) om_raise(ERR_LVL_ERROR, ERR_RELATION_NO_COLUMN, table->hdr.name, col);
    push_key(f, value);
}

void CScan::push_key(int f, OMVar* value) {
    if (key_num == key_cap) {
        int cap = key_cap ? key_cap * 2 : 4;
        auto* k = static_cast<KeyCell*>(mc_alloc0(mem, sizeof(KeyCell) * size_t(cap)));
        if (keys) memcpy(k, keys, sizeof(KeyCell) * size_t(key_num));
        keys = k;
        key_cap = cap;
    }
    KeyCell& k = keys[key_num++];
    k.field_no = f;
    k.ci = is_text(table->fields[f]) && (g_cata_caps || table->hdr.obj_id <= SYSTAB_ALWAYS_CI_MAX_ID);
    k.val = OMVar{};
    if (value && !var_is_null(value)) {
        TypeID t = table->fields[f].type->type_id;
        if (is_int(t)) {
            // The key takes the column's width, so that index keys and row values meet.
            int64_t x = int_of(var_data(value), int(var_len(value)));
            uint32_t w = uint32_t(get_preset_dlen(table->fields[f].type, PREC_NONE));
            k.val.len_word = VAR_NOTNULL | w;
            memcpy(k.val.val.b, &x, w);  // little-endian: the low bytes
        } else {
            uint32_t n = var_len(value);
            void* p = mc_alloc0(mem, n ? n : 1);
            memcpy(p, var_data(value), n);
            k.val.len_word = VAR_NOTNULL | (n > 8 ? VAR_INDIRECT : 0) | n;
            if (n > 8) k.val.val.ptr = p;
            else memcpy(k.val.val.b, p, n);
        }
    }
}

void CScan::choose_index() {
    if (key_num == 0) return;
    Index* best = nullptr;
    int best_cols = 0;
    for (List* c = table->indexes; c; c = lnext(c)) {
        Index* idx = static_cast<Index*>(lfirst(c));
        if (!idx->valid || idx->cols[0].field_no != keys[0].field_no) continue;
        if (!g_enable_sys_name_idx && is_sys_name_index(idx)) continue;
        int cols = (key_num > 1 && idx->key_num > 1 && idx->cols[1].field_no == keys[1].field_no) ? 2 : 1;
        if (cols > best_cols) best = idx, best_cols = cols;
    }
    index = best;
    // A text compared without case cannot be looked up by its stored bytes: the lookup
    // stops before it, and the filter decides.
    index_keys = 0;
    for (int i = 0; i < best_cols; i++) {
        if (keys[i].ci || var_is_null(&keys[i].val)) break;
        index_keys = i + 1;
    }
    if (index_keys == 0) index = nullptr;
}

void CScan::free_rows() {
    for (int c = 0; c < chunk_num; c++) {
        int n = row_num - c * CSCAN_CHUNK;
        if (n > CSCAN_CHUNK) n = CSCAN_CHUNK;
        for (int i = 0; i < n; i++) mc_free(chunks[c][i]);
        mc_free(chunks[c]);
    }
    if (chunks) mc_free(chunks);
    chunks = nullptr;
    chunk_num = row_num = 0;
    cur_no = -1;
    cur_row = nullptr;
}

bool CScan::matches(const uint8_t* image, int len) {
    const SRow* r = packed(image);
    int rlen = len - HEAP_ROW_HEAD;
    for (int i = 0; i < key_num; i++) {
        const KeyCell& k = keys[i];
        const uint8_t* d = nullptr;
        int dl = 0;
        int got = srow_get_col(r, rlen, k.field_no, &d, &dl);
        if (got == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        // An equality with NULL matches nothing, as in SQL.
        if (got == 0 || var_is_null(&k.val)) return false;
        const uint8_t* kv = static_cast<const uint8_t*>(var_data(&k.val));
        int kl = int(var_len(&k.val));
        TypeID t = table->fields[k.field_no].type->type_id;
        if (t == TYPE_CHAR) {
            if (!text_equal(d, dl, kv, kl, k.ci)) return false;
        } else if (is_int(t)) {
            if (int_of(d, dl) != int_of(kv, kl)) return false;
        } else if (dl != kl || memcmp(d, kv, size_t(kl)) != 0) {
            return false;
        }
    }
    return true;
}

void CScan::keep(const uint8_t* image, int len, ROWID rowid) {
    if (!matches(image, len)) return;
    if (row_num == chunk_num * CSCAN_CHUNK) {
        auto** c = static_cast<Kept***>(mc_alloc0(mem, sizeof(Kept**) * size_t(chunk_num + 1)));
        if (chunks) {
            memcpy(c, chunks, sizeof(Kept**) * size_t(chunk_num));
            mc_free(chunks);
        }
        chunks = c;
        chunks[chunk_num++] = static_cast<Kept**>(mc_alloc0(mem, sizeof(Kept*) * CSCAN_CHUNK));
    }
    int n = len - HEAP_ROW_HEAD;
    auto* k = static_cast<Kept*>(mc_alloc0(mem, sizeof(Kept) + size_t(n)));
    k->rowid = rowid;
    k->rowver = tup_tid(image);
    k->len = n;
    memcpy(k->bytes, image + HEAP_ROW_HEAD, size_t(n));
    chunks[row_num / CSCAN_CHUNK][row_num % CSCAN_CHUNK] = k;
    row_num++;
}

void CScan::read_rows() {
    CataRowFn fn = [](void* ctx, const uint8_t* image, int len, ROWID rowid) {
        static_cast<CScan*>(ctx)->keep(image, len, rowid);
    };
    if (!index) {
        cata_read_ops->read_seq(table, for_update, fn, this);
        return;
    }
    size_t ks = size_t(key_size(index_keys));
    Key* key = static_cast<Key*>(mc_alloc0(mem, ks));
    key->col_num = index_keys;
    for (int i = 0; i < index_keys; i++) {
        key->cols[i].type_id = table->fields[keys[i].field_no].type->type_id;
        key->cols[i].val = keys[i].val;
    }
    struct KeyFree {
        Key* k;
        ~KeyFree() { mc_free(k); }
    } kf{key};
    cata_read_ops->read_by_index(index, key, key, for_update, fn, this);
}

bool CScan::begin() {
    for (int tries = 0;;) {
        free_rows();
        try {
            read_rows();
            break;
        } catch (const OMEx& e) {
            if (!retry_read(e, tries)) {
                free_rows();
                throw;
            }
        }
    }
    return row_num > 0;
}

bool CScan::next() {
    if (cur_no + 1 >= row_num) {
        cur_no = row_num;
        cur_row = nullptr;
        return false;
    }
    cur_no++;
    cur_row = chunks[cur_no / CSCAN_CHUNK][cur_no % CSCAN_CHUNK];
    const SRow* r = reinterpret_cast<const SRow*>(cur_row->bytes);
    if (srow_cells(r, cur_row->len, cur, table->field_num) == ROW_CORRUPT)
        om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    OMVar* rid = &cur[table->field_num];
    *rid = OMVar{};
    rid->val.ptr = &cur_row->rowid;
    rid->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(sizeof(ROWID));
    OMVar* ver = &cur[table->field_num + 1];
    *ver = OMVar{};
    var_set_i8(ver, int64_t(cur_row->rowver));
    return true;
}

namespace {

// The current row as a record of views into the kept row (no copies).
Record* current_record(CScan* s) {
    int n = s->table->field_num;
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(n)));
    r->kind = RECORD_KIND;
    r->n_cols = int16_t(n);
    // A bare text owns no object: to the row roads it is no value at all.
    for (int i = 0; i < n; i++) r->cols[i] = bare_lob_text(s->table->fields[i], &s->cur[i]) ? OMVar{} : s->cur[i];
    return r;
}

}  // namespace

void CScan::update(Record* r) {
    if (!cur_row) om_raise(ERR_LVL_ERROR, ERR_ROW_NOT_FOUND);
    for (int i = 0; i < r->n_cols && i < table->field_num; i++) {
        OMVar* c = &r->cols[i];
        if (c->buf_word & VAR_COL_CHANGED) continue;
        var_clear(c);
        copy_cell(c, table->fields[i], &cur[i]);
        c->buf_word |= VAR_COL_CHANGED;
    }
    Record* old = current_record(this);
    update_table_row(table, cur_row->rowid, old, r, false, 0);
    mc_free(old);
}

void CScan::remove() {
    // Every kept row was read from a store and carries its address. Skipping a row that
    // cannot be addressed would leave it stored while the caller goes on as if it were
    // gone (a DROP reporting success over its own catalog row), so it is a broken guarantee.
    if (!cur_row || cur_row->rowid.addr == 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    Record* old = current_record(this);
    delete_table_row(table, cur_row->rowid, old, 0);
    mc_free(old);
}

// ---------------------------------------------------------------- getters
int get_field_len(CScan* s, const char* col) { return int(var_len(cell_of(s, col))); }
char get_field_char(CScan* s, const char* col) {
    OMVar* c = cell_of(s, col);
    return var_is_null(c) || var_len(c) == 0 ? 0 : *static_cast<const char*>(var_data(c));
}
char* get_field_str(CScan* s, const char* col) {
    OMVar* c = cell_of(s, col);
    if (var_is_null(c)) return nullptr;
    uint32_t n = var_len(c);
    char* t = static_cast<char*>(mc_alloc0(curr_mem(), n + 1));
    memcpy(t, var_data(c), n);
    return t;
}
const uint8_t* get_field_bin(CScan* s, const char* col) {
    OMVar* c = cell_of(s, col);
    return var_is_null(c) ? nullptr : static_cast<const uint8_t*>(var_data(c));
}
namespace {

// A NUL-terminated copy of n bytes in curr_mem().
char* text_copy(const void* p, uint32_t n) {
    char* t = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 1));
    if (n) memcpy(t, p, n);
    t[n] = 0;
    return t;
}

// The text of the stored object at addr, read whole from its LOB chain.
char* stored_text(long long addr, uint32_t len) {
    for (int tries = 0;;) {
        char* t = nullptr;
        try {
            LobCtlRec ctl;
            open_lob(ctl, addr, false);
            // The reference's length and the object's must agree: anything else is a
            // damaged row or a freed object, never a shorter text.
            if (uint32_t(ctl.lob_len) != len) om_raise2(ERR_LVL_ERROR, ERR_INVALID_LOB);
            t = static_cast<char*>(mc_alloc(curr_mem(), size_t(len) + 1));
            if (len && read_lob(ctl, 0, t, int(len)) != int(len)) om_raise2(ERR_LVL_ERROR, ERR_INVALID_LOB);
            t[len] = 0;
            return t;
        } catch (const OMEx& e) {
            if (t) mc_free(t);
            if (!retry_read(e, tries)) throw;
        }
    }
}

}  // namespace

// A LOB cell holds one of the stored forms (in the row, or a reference to an object of
// the column's chain); a bare text (an older row) is handed out as it is.
char* get_field_clob(CScan* s, const char* col) {
    const int f = field_of_getter(s, col);
    OMVar* c = &s->cur[f];
    if (var_is_null(c)) return nullptr;
    const auto* d = static_cast<const uint8_t*>(var_data(c));
    uint32_t n = var_len(c);
    const TField* field = f < s->table->field_num ? &s->table->fields[f] : nullptr;
    if (!field || !field->is_lob || bare_lob_text(*field, c)) return text_copy(d, n);
    uint32_t len = get_u32le(d + 4);
    switch (d[0]) {
    case LOB_TAG_INLINE:
        if (uint64_t{len} + LOB_INROW_HEAD > n) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        return text_copy(d + LOB_INROW_HEAD, len);
    case LOB_TAG_STORED:
        if (n < uint32_t(LOB_REF_SIZE)) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        return stored_text((long long)get_u64le(d + 8), len);
    default: om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    }
    return nullptr;
}
bool get_field_bool(CScan* s, const char* col) { return var_truth(cell_of(s, col)) > 0; }
int8_t get_field_i1(CScan* s, const char* col) { return int8_t(get_field_i8(s, col)); }
int32_t get_field_i4(CScan* s, const char* col) { return int32_t(get_field_i8(s, col)); }
uint32_t get_field_oid(CScan* s, const char* col) { return uint32_t(get_field_i8(s, col)); }
int64_t get_field_i8(CScan* s, const char* col) {
    OMVar* c = cell_of(s, col);
    return var_is_null(c) ? 0 : int_of(var_data(c), int(var_len(c)));
}
double get_field_r8(CScan* s, const char* col) {
    OMVar* c = cell_of(s, col);
    double v = 0;
    if (!var_is_null(c) && var_len(c) == 8) memcpy(&v, var_data(c), 8);
    return v;
}
bool cata_test_null(CScan* s, const char* col) { return var_is_null(cell_of(s, col)); }

// ---------------------------------------------------------------- setters
namespace {

OMVar* set_cell(Record* r, Table* t, const char* col) {
    int f = get_field_no(t, col);
    if (f < 0 || f >= r->n_cols) om_raise(ERR_LVL_SYSEX, ERR_SYS_COL_NOFOUND, t->hdr.name, col);
    OMVar* c = &r->cols[f];
    var_clear(c);
    c->buf_word |= VAR_COL_CHANGED;
    return c;
}

template <class T>
void set_inline(Record* r, Table* t, const char* col, T v) {
    OMVar* c = set_cell(r, t, col);
    var_set_fixed(c, sizeof(T));
    memcpy(c->val.b, &v, sizeof(T));
}

}  // namespace

Record* new_sys_record(Table* t) {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(t->field_num)));
    r->kind = RECORD_KIND;
    r->n_cols = int16_t(t->field_num);
    return r;
}
void set_field_data(Record* r, Table* t, const char* col, const void* data, int len) {
    OMVar* c = set_cell(r, t, col);
    if (data) var_set_bytes(c, data, uint32_t(len));
}
void set_field_i8(Record* r, Table* t, const char* col, int64_t v) { set_inline(r, t, col, v); }
void set_field_i4(Record* r, Table* t, const char* col, int32_t v) { set_inline(r, t, col, v); }
void set_field_oid(Record* r, Table* t, const char* col, uint32_t v) { set_inline(r, t, col, v); }
void set_field_bool(Record* r, Table* t, const char* col, bool v) { set_inline(r, t, col, int8_t(v ? 1 : 0)); }
void set_field_i1(Record* r, Table* t, const char* col, int8_t v) { set_inline(r, t, col, v); }
void set_field_r8(Record* r, Table* t, const char* col, double v) { set_inline(r, t, col, v); }
namespace {

// A text cell; a large-object column takes a memory value, which the row's insert or
// update stores in the row or as an object of the column's chain.
void put_text(OMVar* c, const TField& f, const char* text, int len) {
    if (f.is_lob) lob_text_value(c, text, uint32_t(len));
    else var_set_bytes(c, text, uint32_t(len));
}

// The text converted from the session's character set to UTF-8 (the text itself when
// no conversion is needed); *converted tells whether the caller frees it.
const char* to_utf8(const char* text, int* len, bool* converted) {
    CharSet* from = _curr_thd ? _curr_thd->client_charset : nullptr;
    *converted = false;
    if (!from || charset_same_ops(from, om_charset_utf8_general_ci)) {
        *len = int(strlen(text));
        return text;
    }
    *converted = true;
    return strconv(curr_mem(), from, om_charset_utf8_general_ci, text, int(strlen(text)), len);
}

void set_text(Record* r, Table* t, const char* col, const char* text, bool from_session) {
    OMVar* c = set_cell(r, t, col);
    if (!text) return;
    const TField& f = t->fields[get_field_no(t, col)];
    if (!from_session) {
        put_text(c, f, text, int(strlen(text)));
        return;
    }
    int len = 0;
    bool converted = false;
    const char* utf8 = to_utf8(text, &len, &converted);
    put_text(c, f, utf8, len);
    if (converted) mc_free(const_cast<char*>(utf8));
}

}  // namespace

void set_field_str(Record* r, Table* t, const char* col, const char* text) { set_text(r, t, col, text, false); }
void set_field_dbstr(Record* r, Table* t, const char* col, const char* text) { set_text(r, t, col, text, true); }
void set_field_clob(Record* r, Table* t, const char* col, const char* text) { set_text(r, t, col, text, true); }
void set_field_clob1(Record* r, Table* t, const char* col, const char* text) { set_text(r, t, col, text, false); }

void init_record(Record* r, CScan* s) {
    int n = s->table->field_num;
    r->kind = RECORD_KIND;
    r->n_cols = int16_t(n);
    for (int i = 0; i < n; i++) {
        r->cols[i] = OMVar{};
        copy_cell(&r->cols[i], s->table->fields[i], &s->cur[i]);
    }
}
