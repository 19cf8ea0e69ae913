// dump_file.cpp: the dump writers (header, attributes, table entries with their row records
// and large objects, index texts, system tables) and the checked readers of a dump's
// opening entries. A row record's length is computed before any of its bytes is written,
// so every value that cannot be written is refused before the record starts.
// Format: tools/format_dump_file.md.
#include "tools/dump_file.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "types/seams/catalog_lookups.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/settings/version.h"
#include "exec/scan/table_scans.h"
#include "core/containers/hash.h"
#include "pl/ddl_text.h"
#include "exec/expr/make_eval.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "tools/backup_file.h"
#include "tools/import_int.h"
#include "types/charset.h"
#include "types/lob/lob.h"
#include "types/lob/lob_store.h"
#include "types/value.h"

namespace {

constexpr uint32_t LOB_PIECE_BYTES = 65536;  // large objects are copied in pieces of this size
constexpr int WS_SLACK = 32;                 // every scan's workspace is followed by this much

void put_i32(BackupFile* f, int32_t v) {
    uint8_t b[4];
    put_u32le(b, static_cast<uint32_t>(v));
    f->write_file(b, 4);
}

void put_len(BackupFile* f, uint32_t n) {
    uint8_t b[4];
    if (n < DUMP_LONG_VALUE) {
        put_u16le(b, static_cast<uint16_t>(n));
        f->write_file(b, 2);
    } else {
        put_u32le(b, n);
        f->write_file(b, 4);
    }
}

bool is_lob_col(const TField& f) { return f.type && f.type->is_lob; }

// One row record: cells[map ? map[j] : j] is dumped column j, which is a large object
// when lob(j). bitmap holds (k + 3) / 4 bytes of scratch.
template <class IsLob>
void write_row_by(BackupFile* f, IsLob lob, int k, const OMVar* cells, const int* map, uint8_t* bitmap) {
    const int bm_len = (k + 3) / 4;
    memset(bitmap, 0, static_cast<size_t>(bm_len));
    uint64_t row_len = static_cast<uint64_t>(bm_len);
    for (int j = 0; j < k; j++) {
        const OMVar* v = &cells[map ? map[j] : j];
        const int bit = 2 * (j % 4);
        if (var_is_null(v)) {
            bitmap[j / 4] |= static_cast<uint8_t>(1u << bit);
            continue;
        }
        uint32_t n = lob(j) ? lob_dump_len(v) : var_len(v);
        if (n >= DUMP_LONG_VALUE) bitmap[j / 4] |= static_cast<uint8_t>(1u << (bit + 1));
        row_len += (n >= DUMP_LONG_VALUE ? 4 : 2) + uint64_t{n};
    }
    uint8_t h[8];
    put_u64le(h, row_len);
    f->write_file(h, 8);
    f->write_file(bitmap, bm_len);
    for (int j = 0; j < k; j++) {
        const OMVar* v = &cells[map ? map[j] : j];
        if (var_is_null(v)) continue;
        if (lob(j)) {
            export_blob(f, v);
            continue;
        }
        put_len(f, var_len(v));
        f->write_file(var_data(v), static_cast<int>(var_len(v)));
    }
}

// The same with column j's field fields[cols[j]].
void write_row(BackupFile* f, const TField* fields, const int* cols, int k, const OMVar* cells, const int* map,
               uint8_t* bitmap) {
    write_row_by(f, [&](int j) { return is_lob_col(fields[cols[j]]); }, k, cells, map, bitmap);
}

// The dumped columns of a table (those not dropped), in column order, in the current
// memory context; their number in *k.
int* dumped_cols(Table* t, int* k) {
    int* cols = static_cast<int*>(mc_alloc(curr_mem(), sizeof(int) * static_cast<size_t>(t->field_num + 1)));
    int n = 0;
    for (int i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted) cols[n++] = i;
    *k = n;
    return cols;
}

void read_exact(BackupFile* f, void* buf, int n) {
    if (f->read_file(buf, n) != n) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, "");
}

int32_t read_i32(BackupFile* f) {
    uint8_t b[4];
    read_exact(f, b, 4);
    return static_cast<int32_t>(get_u32le(b));
}

}  // namespace

// The catalog's own DDL text; tests point the table at fakes.
const DumpDdlTextOps dump_ddl_text_ops_default = {table2sql, index2sql};
const DumpDdlTextOps* dump_ddl_text_ops = &dump_ddl_text_ops_default;

void dump_write_sstring(BackupFile* f, const void* data, uint32_t n) {
    if (n > INT32_MAX) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    uint8_t h[5];
    h[0] = 'S';
    put_u32le(h + 1, n);
    f->write_file(h, 5);
    if (n) f->write_file(data, static_cast<int>(n));
}

void backup_write_header(BackupFile* f) {
    // the version is the server's, the last word of its banner
    const char* ver = strrchr(SV_BANNER, ' ');
    std::string text = std::string(DUMP_VERSION_PREFIX) + (ver ? ver : " 1.0");
    f->entry_begin(DUMP_HEADER_ENTRY);
    dump_write_sstring(f, text.data(), static_cast<uint32_t>(text.size()));
    f->entry_end();
}

void backup_write_file_attr(BackupFile* f, const char* password, int compression) {
    const bool has_pw = password && *password;
    f->entry_begin(DUMP_ATTR_ENTRY);
    put_i32(f, has_pw ? 1 : 0);
    if (has_pw) {
        unsigned char digest[DUMP_DIGEST_BYTES];
        str_md5(password, static_cast<int>(strlen(password)), digest);
        dump_write_sstring(f, digest, DUMP_DIGEST_BYTES);
        explicit_bzero(digest, sizeof digest);
    }
    put_i32(f, compression > 0 ? 1 : 0);
    f->entry_end();
    if (has_pw) f->set_encrypt_mode(1, password, static_cast<int>(strlen(password)));
    if (compression > 0) f->set_compress_mode(compression);
}

int64_t export_table(BackupFile* f, Table* t) {
    ImportRegion region;
    char* schema = get_schema_name(t->hdr.db_id, t->hdr.schema_id);
    if (!schema) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, std::to_string(t->hdr.schema_id).c_str());
    std::string name = std::string(schema) + "." + t->hdr.name;
    f->to_entry_end();
    f->entry_begin(name.c_str());
    f->entry_end();
    const CharSet* cs = _curr_thd->db_charset;
    const char* cs_name = cs && cs->csname ? cs->csname : "";
    dump_write_sstring(f, cs_name, static_cast<uint32_t>(strlen(cs_name)));
    if (char* def = dump_ddl_text_ops->table2sql(t, true, false))
        dump_write_sstring(f, def, static_cast<uint32_t>(strlen(def)));
    f->entry_end();
    int64_t rows = export_table_data(f, t);
    uint8_t end[8] = {};
    f->write_file(end, 8);
    export_index_define(f, t);
    f->entry_end();
    reg_sys_trace("BACKUP", "    export table %s rows %ld", t->hdr.name, static_cast<long>(rows));
    return rows;
}

void dump_write_row(BackupFile* f, const OMVar* cells, const bool* lob, int k, uint8_t* bitmap) {
    write_row_by(f, [&](int j) { return lob[j]; }, k, cells, nullptr, bitmap);
}

int64_t export_table_data(BackupFile* f, Table* t) {
    if (t->kind == TAB_IOT) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (t->kind != TAB_HEAP) return 0;
    ImportRegion region;
    MemCtx* m = curr_mem();
    int k = 0;
    int* cols = dumped_cols(t, &k);
    Eval** outs = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * static_cast<size_t>(k + 1)));
    for (int j = 0; j < k; j++) outs[j] = reinterpret_cast<Eval*>(make_field_val(m, t, cols[j], 0, 0));
    int64_t ws_len;
    SeqScan* scan;
    {
        PlanBuild pb;
        scan = new (mc_alloc0(m, sizeof(SeqScan))) SeqScan(m, t, outs, k, nullptr, nullptr, false, false);
        ws_len = pb.done();
    }
    char* ws = static_cast<char*>(mc_alloc0(m, static_cast<size_t>(ws_len + WS_SLACK)));
    uint8_t* bitmap = static_cast<uint8_t*>(mc_alloc0(m, static_cast<size_t>((k + 3) / 4 + 1)));
    struct Clean {
        SeqScan* s;
        char* ws;
        ~Clean() {
            s->clean(ws);
            s->~SeqScan();
        }
    } clean{scan, ws};
    scan->init(ws);
    int64_t rows = 0;
    if (scan->begin(ws)) {
        while (scan->next(ws)) {
            write_row(f, t->fields, cols, k, scan->state(ws)->row, nullptr, bitmap);
            rows++;
        }
    }
    scan->stop(ws);
    return rows;
}

// The descriptor of a LOB cell, or null when the cell holds none.
const Blob* lob_ref(const OMVar* cell) {
    if (!(cell->len_word & VAR_OBJECT)) return nullptr;
    return static_cast<const Blob*>(cell->val.ptr);
}

// The byte length a non-NULL LOB cell dumps as: its object's length when it holds a
// descriptor, else the cell's own bytes (dropping them would lose them). A descriptor of a kind that holds no readable
// bytes, or an inline one longer than its 8 bytes, is refused: writing only its length
// would leave a record that no reader can follow.
uint32_t lob_dump_len(const OMVar* cell) {
    if (var_is_null(cell)) return 0;
    const Blob* b = lob_ref(cell);
    if (!b) return var_len(cell);
    switch (blob_tag(b)) {
    case LOB_TAG_INLINE:
        if (b->len > sizeof b->u.inl) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        return b->len;
    case LOB_TAG_STORED: return b->len;
    case LOB_TAG_MEM:
    case LOB_TAG_OWNED:
        if (b->len && !b->u.ptr) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        return b->len;
    default: om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT); return 0;
    }
}

void export_blob(BackupFile* f, const OMVar* cell) {
    uint32_t n = lob_dump_len(cell);
    const Blob* b = var_is_null(cell) ? nullptr : lob_ref(cell);
    put_len(f, n);
    if (n == 0) return;
    if (!b) {
        f->write_file(var_data(cell), static_cast<int>(n));
        return;
    }
    switch (blob_tag(b)) {
    case LOB_TAG_INLINE: f->write_file(b->u.inl, static_cast<int>(n)); return;
    case LOB_TAG_STORED: {
        LobCtl ctl;
        open_lob(&ctl, b->u.locator, false);
        uint32_t piece = n < LOB_PIECE_BYTES ? n : LOB_PIECE_BYTES;
        auto* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), piece));
        struct Free {
            void* p;
            ~Free() { mc_free(p); }
        } free_buf{buf};
        for (uint32_t done = 0; done < n;) {
            uint32_t c = n - done < piece ? n - done : piece;
            read_lob(&ctl, done, buf, c);
            f->write_file(buf, static_cast<int>(c));
            done += c;
        }
        return;
    }
    default:  // in memory at the pointer
        f->write_file(b->u.ptr, static_cast<int>(n));
        return;
    }
}

void export_index_define(BackupFile* f, Table* t) {
    ImportRegion region;
    int count = 0;
    char* text = dump_ddl_text_ops->index2sql(t, true, count);
    if (count < 0 || (count > 0 && !text)) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    put_i32(f, count);
    if (count > 0) dump_write_sstring(f, text, static_cast<uint32_t>(strlen(text)));
}

void export_sys_table(BackupFile* f) {
    const int db = _curr_thd->db_id;
    for (int i = 0; i <= DUMP_SYS_TABLE_LAST; i++) {
        if (i == DUMP_SYS_TABLE_SKIP) continue;
        put_i32(f, i);
        Table* st = sys_tables[i];
        if (!st) {  // a position no table holds
            put_i32(f, 0);
            continue;
        }
        ImportRegion region;
        CScan scan(db, st, nullptr, nullptr, false);
        if (!scan.begin()) {
            put_i32(f, 0);
            continue;
        }
        put_i32(f, scan.row_count());
        int k = 0;
        int* cols = dumped_cols(st, &k);
        auto* bitmap = static_cast<uint8_t*>(mc_alloc0(curr_mem(), static_cast<size_t>((k + 3) / 4 + 1)));
        auto* cells = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * static_cast<size_t>(st->field_num)));
        while (scan.next()) {
            // A LOB cell of a system row holds a stored form (its text in the row, or a
            // reference to an object): the dump carries the text, read whole.
            for (int c = 0; c < st->field_num; c++) {
                if (!st->fields[c].is_lob || var_is_null(&scan.cur[c])) {
                    cells[c] = scan.cur[c];
                    continue;
                }
                char* text = get_field_clob(&scan, st->fields[c].name);
                cells[c] = OMVar{};
                lob_make_owned(&cells[c], text, static_cast<uint32_t>(strlen(text)), cata_clob_charset());
                mc_free(text);
            }
            write_row(f, st->fields, cols, k, cells, cols, bitmap);
            for (int c = 0; c < st->field_num; c++)
                if (st->fields[c].is_lob && !var_is_null(&scan.cur[c])) var_clear(&cells[c]);
        }
    }
}

char* dump_read_sstring(BackupFile* f, uint32_t max_len, uint32_t* len) {
    uint8_t h[5];
    read_exact(f, h, 5);
    uint32_t n = get_u32le(h + 1);
    if (h[0] != 'S' || n > max_len || n > INT32_MAX - 1) om_raise(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    // grown piece by piece, so a length that lies costs no more memory than the file holds
    uint32_t cap = n < LOB_PIECE_BYTES ? n + 1 : LOB_PIECE_BYTES;
    auto* out = static_cast<char*>(mc_alloc(curr_mem(), cap));
    for (uint32_t got = 0; got < n;) {
        uint32_t c = n - got < LOB_PIECE_BYTES ? n - got : LOB_PIECE_BYTES;
        if (got + c + 1 > cap) {
            cap = got + c + 1 > cap * 2 ? got + c + 1 : cap * 2;
            out = static_cast<char*>(mc_realloc(curr_mem(), out, cap));
        }
        read_exact(f, out + got, static_cast<int>(c));
        got += c;
    }
    out[n] = 0;
    if (len) *len = n;
    return out;
}

bool dump_recognise(BackupFile* f) {
    const char* name = f->first_entry();
    const char* tail = name ? strchr(name, ' ') : nullptr;
    if (!tail || strncasecmp(tail, " Dump Fil", 9) != 0) return false;
    ImportRegion region;
    char* ver = dump_read_sstring(f, 256, nullptr);
    const char* vt = strchr(ver, ' ');
    return vt && strncasecmp(vt, " Dump", 5) == 0;
}

bool dump_read_attr(BackupFile* f, DumpAttr* out) {
    if (!f->to_entry(DUMP_ATTR_ENTRY)) return false;
    memset(out, 0, sizeof *out);
    int32_t has_pw = read_i32(f);
    if (has_pw != 0 && has_pw != 1) om_raise(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    out->has_password = has_pw == 1;
    if (out->has_password) {
        ImportRegion region;
        uint32_t n = 0;
        char* d = dump_read_sstring(f, DUMP_DIGEST_BYTES, &n);
        if (n != DUMP_DIGEST_BYTES) om_raise(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
        memcpy(out->digest, d, DUMP_DIGEST_BYTES);
    }
    int32_t comp = read_i32(f);
    if (comp != 0 && comp != 1) om_raise(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    out->compressed = comp == 1;
    return true;
}
