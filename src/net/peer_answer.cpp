// peer_answer.cpp: the answers of a peer link, read message by message through the link's
// read operation (so deciphering is transparent): the header, counts and errors of an
// answer, then its rows one at a time, each value decoded by its column's TypeID into a
// reused row. Also the reader of answers spooled to a file (host-order integers, values
// kept as stored). Design: net/DESIGN-links.md ("Peer links").
#include <string.h>
#include <unistd.h>

#include <errno.h>

#include <string>

#include "catalog/stored_code/udt.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "net/peer_link.h"
#include "storage/block/row.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/lob/lob.h"
#include "types/scalar/decimal.h"
#include "types/value.h"

static Record* recv_record(DBC* link, int col_count, DBLkColTable* columns, Record* row = nullptr);

namespace {

constexpr int NUMERIC_TEXT_MAX = 63;
constexpr uint32_t BUILTIN_TYPE_MAX = 47;

void bad_length() { om_raise2(ERR_LVL_ERROR, ERR_NET_FIELD_LEN); }

void read_exact(DBC* link, void* buf, uint32_t n) {
    if (n) link->ops->read(link, buf, int(n));
}
uint8_t read_code(DBC* link) {
    uint8_t c;
    read_exact(link, &c, 1);
    return c;
}
uint32_t read_u32(DBC* link) {
    uint8_t b[4];
    read_exact(link, b, 4);
    return get_u32be(b);
}
void skip_bytes(DBC* link, uint64_t n) {
    uint8_t buf[512];
    while (n > 0) {
        uint32_t k = n > sizeof buf ? uint32_t(sizeof buf) : uint32_t(n);
        read_exact(link, buf, k);
        n -= k;
    }
}
// A text of u32 n and n bytes, zero-terminated in the current memory context.
char* read_text(DBC* link) {
    uint32_t n = read_u32(link);
    auto* t = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 1));
    read_exact(link, t, n);
    t[n] = 0;
    return t;
}
void set_message(DBLkResult* r, char* text) {
    if (r->message) mc_free(r->message);
    r->message = text;
}

// Messages this reader does not act on, consumed as the protocol lays them out so that the
// link stays in step: false for a code that is not a message at all.
bool skip_message(DBC* link, uint8_t code) {
    switch (code) {
    case '&': skip_bytes(link, 8); return true;
    case 'W':
    case 'M': skip_bytes(link, read_u32(link)); return true;
    case 'N': skip_bytes(link, 4); return true;
    case 'P':
        skip_bytes(link, 8);
        skip_bytes(link, read_u32(link));
        return true;
    case 'O':
        skip_bytes(link, 4);
        skip_bytes(link, read_u32(link));
        return true;
    case '$': {
        uint32_t n = read_u32(link);
        for (uint32_t i = 0; i < n; i++) {
            skip_bytes(link, read_u32(link));
            skip_bytes(link, 12);
        }
        return true;
    }
    default: return false;
    }
}

DBLkColTable* new_col_table(int n) {
    size_t size = sizeof(DBLkColTable) + sizeof(DBLkColumn*) * size_t(n > 1 ? n - 1 : 0);
    auto* t = static_cast<DBLkColTable*>(mc_alloc0(curr_mem(), size));
    t->count = n;
    return t;
}

void free_columns(DBLkColTable* t) {
    if (!t) return;
    for (int i = 0; i < t->count; i++) {
        if (!t->col[i]) continue;
        if (t->col[i]->name) mc_free(t->col[i]->name);
        mc_free(t->col[i]);
    }
    mc_free(t);
}

void free_row(Record*& row) {
    if (!row) return;
    for (int i = 0; i < row->n_cols; i++) var_clear(&row->cols[i]);
    mc_free(row);
    row = nullptr;
}

Record* new_row(int n) {
    auto* row = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(n > 0 ? n : 1)));
    row->kind = RECORD_KIND;
    row->n_cols = int16_t(n);
    return row;
}

bool is_fixed4(uint32_t t) { return t == TYPE_I4 || t == TYPE_DATE || t == TYPE_TIME || (t >= TYPE_Y && t <= TYPE_MI); }

void swap_doubles(uint8_t* p, int count) {
    for (int i = 0; i < count; i++) {
        uint64_t v = get_u64be(p + 8 * i);
        memcpy(p + 8 * i, &v, 8);
    }
}

// Character values arrive in the link's character set; the rows hold the database's.
void set_text(DBC* link, OMVar* cell, const uint8_t* b, uint32_t n) {
    // an empty text travels as one zero byte: it is an empty value, not a NUL character
    while (n > 0 && b[n - 1] == 0) n--;
    Thd* thd = _curr_thd;
    CharSet* to = thd ? thd->db_charset : nullptr;
    CharSet* from = link ? link->client_charset : nullptr;
    if (n && from && to && !charset_same_ops(from, to)) {
        strconv(from, to, reinterpret_cast<const char*>(b), int(n), cell);
        return;
    }
    SetStr(cell, reinterpret_cast<const char*>(b), n);
}

// One value of a row message into a cell, by the column's TypeID.
void decode_value(DBC* link, uint32_t type, const uint8_t* b, uint32_t L, OMVar* cell) {
    var_clear(cell);  // frees a large object the cell owned
    if (L == 0) return;
    switch (type) {
    case TYPE_BOOL: var_set_bool(cell, b[0] == 'T' || b[0] == 't'); return;
    case TYPE_I1:
        if (L != 1) bad_length();
        var_set_fixed(cell, 1);
        cell->val.b[0] = b[0];
        return;
    case TYPE_I2:
        if (L != 2) bad_length();
        var_set_fixed(cell, 2);
        cell->val.i2 = int16_t(get_u16be(b));
        return;
    case TYPE_R4:
        if (L != 4) bad_length();
        var_set_fixed(cell, 4);
        cell->val.i4 = int32_t(get_u32be(b));  // the IEEE bits in host order
        return;
    case TYPE_I8:
    case TYPE_R8:
        if (L != 8) bad_length();
        var_set_i8(cell, int64_t(get_u64be(b)));
        return;
    case TYPE_DT:
        // sent in milliseconds; kept in microseconds
        if (L != 8) bad_length();
        var_set_i8(cell, int64_t(get_u64be(b)) * 1000);
        return;
    case TYPE_TIMEZ:
    case TYPE_DTZ: {
        const uint32_t want = type == TYPE_TIMEZ ? 6 : 10;
        if (L != want) bad_length();
        uint8_t host[10];
        const uint32_t tl = L - 2;
        for (uint32_t i = 0; i < tl; i++) host[i] = b[tl - 1 - i];
        host[tl] = b[tl + 1];
        host[tl + 1] = b[tl];
        var_set_bytes(cell, host, L);
        return;
    }
    case TYPE_NUM: {
        if (L > uint32_t(NUMERIC_TEXT_MAX)) om_raise2(ERR_LVL_ERROR, ERR_SYNC_NUMERIC_TOO_BIG);
        Decimal d{};
        if (str2numeric(reinterpret_cast<const char*>(b), int(L), &d, -1) != 0) bad_length();
        var_set_bytes(cell, &d, uint32_t(numeric_trim_len(&d)));
        return;
    }
    case TYPE_GUID:
    case TYPE_CHAR: set_text(link, cell, b, L); return;
    case TYPE_CLOB:
    case TYPE_BLOB: lob_make_owned(cell, b, L == 1 && b[0] == 0 ? 0 : L, 0); return;
    case TYPE_GEOMETRY:
    case TYPE_POLYLINE:
    case TYPE_POLYGON: {
        if (L < 32) bad_length();
        swap_doubles(const_cast<uint8_t*>(b), 4);  // the bounding box, in the caller's scratch
        lob_make_owned(cell, b, L, 0);
        return;
    }
    case TYPE_POINT:
    case TYPE_BOX: {
        const uint32_t want = type == TYPE_POINT ? 16 : 32;
        if (L != want) bad_length();
        uint8_t v[32];
        memcpy(v, b, L);
        swap_doubles(v, int(L / 8));
        var_set_bytes(cell, v, L);
        return;
    }
    default:
        if (is_fixed4(type)) {
            if (L != 4) bad_length();
            var_set_fixed(cell, 4);
            cell->val.i4 = int32_t(get_u32be(b));
            return;
        }
        if (type >= TYPE_D2S && type <= TYPE_S) {
            if (L != 8) bad_length();
            var_set_i8(cell, int64_t(get_u64be(b)));
            return;
        }
        var_set_bytes(cell, b, L);  // BINARY, ROWVERSION, ROWID and the rest: as sent
        return;
    }
}

// Scratch for the value being decoded: a thread's buffer for the usual sizes; a longer
// value (a length the peer announces) is read into memory of the current context, whose
// failure is the memory error, never an exception the server does not expect.
constexpr uint32_t SCRATCH_MAX_BYTES = 65536;
thread_local std::string t_value;

struct ValueBuffer {
    uint8_t* p = nullptr;
    bool owned = false;
    explicit ValueBuffer(uint32_t n) {
        if (n <= SCRATCH_MAX_BYTES) {
            if (t_value.size() < n) t_value.resize(n);
            p = reinterpret_cast<uint8_t*>(t_value.data());
        } else {
            p = static_cast<uint8_t*>(mc_alloc(curr_mem(), n));
            owned = true;
        }
    }
    ~ValueBuffer() {
        if (owned) mc_free(p);
    }
    ValueBuffer(const ValueBuffer&) = delete;
    ValueBuffer& operator=(const ValueBuffer&) = delete;
};

}  // namespace

// ---------------------------------------------------------------- answers on a link

DBLkResult* recv_results(DBC* link) {
    auto* r = static_cast<DBLkResult*>(mc_alloc0(curr_mem(), sizeof(DBLkResult)));
    r->link = link;
    r->ok = 1;
    for (;;) {
        uint8_t code = read_code(link);
        switch (code) {
        case 'A': {
            r->ok = 1;
            r->kind = 2;
            uint32_t n = read_u32(link);
            if (n > uint32_t(INT16_MAX)) bad_length();  // a row holds at most that many cells
            DBLkColTable* t = new_col_table(int(n));
            r->columns = t;
            for (uint32_t i = 0; i < n; i++) {
                auto* c = static_cast<DBLkColumn*>(mc_alloc0(curr_mem(), sizeof(DBLkColumn)));
                t->col[i] = c;
                c->name = read_text(link);
                c->type_id = int32_t(read_u32(link));
                c->prec = int32_t(read_u32(link));
                c->flags = int32_t(read_u32(link));
            }
            r->col_count = int32_t(n);
            return r;
        }
        case 'U':
            r->kind = 3;
            r->update_count = int32_t(read_u32(link));
            break;
        case 'D':
            r->kind = 4;
            r->delete_count = int32_t(read_u32(link));
            break;
        case 'I': {
            r->kind = 1;
            uint32_t n = read_u32(link);
            uint32_t keep = n < RDBC_INSERT_INFO_BYTES ? n : RDBC_INSERT_INFO_BYTES;
            memset(r->insert_info, 0, sizeof r->insert_info);
            read_exact(link, r->insert_info, keep);
            skip_bytes(link, n - keep);
            break;
        }
        case 'E':
        case 'F':
            r->ok = 0;
            set_message(r, read_text(link));
            if (code == 'F') {
                // a refusal ends the session: nothing more comes
                r->ended = 1;
                return r;
            }
            break;
        case 'K':
            r->ended = 1;
            set_message(r, nullptr);
            return r;
        default: skip_message(link, code); break;  // an unknown byte is passed over alone
        }
    }
}

// Decodes the values of one row message into row (made when null) by the column types:
// ERR_NET_FIELD_LEN for a fixed-width value of the wrong length, ERR_SYNC_NUMERIC_TOO_BIG
// for a NUMERIC text over 63 bytes.
static Record* recv_record(DBC* link, int col_count, DBLkColTable* columns, Record* row) {
    if (!row) row = new_row(col_count);
    for (int i = 0; i < col_count; i++) {
        uint32_t L = read_u32(link);
        ValueBuffer b(L);
        read_exact(link, b.p, L);
        decode_value(link, uint32_t(columns->col[i]->type_id), b.p, L, &row->cols[i]);
    }
    return row;
}

Record* dl_next_record(DBLkResult* res) {
    if (!res || res->ended || res->kind != 2 || !res->link) return nullptr;
    DBC* link = res->link;
    for (;;) {
        uint8_t code = read_code(link);
        if (code == 'R') {
            if (!res->row) res->row = new_row(res->col_count);
            return recv_record(link, res->col_count, res->columns, res->row);
        }
        if (code == 'T') {
            uint8_t b[16];
            read_exact(link, b, 16);
            res->tail_first = int64_t(get_u64be(b));
            res->tail_second = int64_t(get_u64be(b + 8));
            read_code(link);  // the answer's end
            res->ended = 1;
            return nullptr;
        }
        if (code == 'E' || code == 'F') {
            res->ok = 0;
            set_message(res, read_text(link));
            if (code == 'F') res->ended = 1;
            return nullptr;
        }
        if (code != 'K' && skip_message(link, code)) continue;
        res->ended = 1;
        return nullptr;
    }
}

void dl_skip_answer(DBLkResult* res) {
    if (!res || !res->link) return;
    while (!res->ended) {
        if (res->kind == 2 && res->ok) {
            dl_next_record(res);
            continue;
        }
        // after an error in the rows only the answer's end and its messages remain
        uint8_t code = read_code(res->link);
        if (code == 'K' || code == 'F' || !skip_message(res->link, code)) res->ended = 1;
    }
}

void dl_free_result(DBLkResult* res) {
    if (!res) return;
    free_row(res->row);
    free_columns(res->columns);
    set_message(res, nullptr);
    mc_free(res);
}

int32_t dl_get_col_num(DBLkResult* res) { return res ? res->col_count : 0; }

namespace {
DBLkColumn* col_of(DBLkResult* res, int i) {
    return res && res->columns && i >= 0 && i < res->col_count ? res->columns->col[i] : nullptr;
}
}  // namespace

const char* dl_get_col_name(DBLkResult* res, int i) {
    DBLkColumn* c = col_of(res, i);
    return c ? c->name : nullptr;
}

int32_t dl_get_col_typeid(DBLkResult* res, int i) {
    DBLkColumn* c = col_of(res, i);
    return c ? c->type_id : 0;
}

const char* dl_get_col_type_name(DBLkResult* res, int i) {
    DBLkColumn* c = col_of(res, i);
    if (!c) return nullptr;
    if (c->type_id >= 0 && uint32_t(c->type_id) <= BUILTIN_TYPE_MAX) {
        TType* t = get_sys_type(TypeID(c->type_id));
        if (t && t->name) return t->name;
    } else if (TType* u = get_udt_by_id(c->type_id)) {
        if (u->name) return u->name;
    }
    return "UNKNOW";
}

// ---------------------------------------------------------------- spooled answers

namespace {

void file_read(int fd, void* buf, size_t n) {
    auto* b = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t k = ::read(fd, b, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) om_raise2(ERR_LVL_ERROR, ERR_ABORT);  // a spool cut short
        b += k;
        n -= size_t(k);
    }
}
uint8_t file_code(int fd) {
    uint8_t c;
    file_read(fd, &c, 1);
    return c;
}
int32_t file_i32(int fd) {
    int32_t v;
    file_read(fd, &v, 4);
    return v;
}
uint32_t file_len(int fd) {
    int32_t v = file_i32(fd);
    if (v < 0) bad_length();
    return uint32_t(v);
}
char* file_text(int fd) {
    uint32_t n = file_len(fd);
    auto* t = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 1));
    file_read(fd, t, n);
    t[n] = 0;
    return t;
}

}  // namespace

DBLkResult* om_result_from_file(int fd) {
    auto* r = static_cast<DBLkResult*>(mc_alloc0(curr_mem(), sizeof(DBLkResult)));
    for (;;) {
        uint8_t code = file_code(fd);
        switch (code) {
        case 'D':
            r->kind = 4;
            r->delete_count = file_i32(fd);
            break;
        case 'U':
            r->kind = 3;
            r->update_count = file_i32(fd);
            break;
        case 'I': {
            r->kind = 1;
            uint32_t n = file_len(fd);
            uint32_t keep = n < RDBC_INSERT_INFO_BYTES ? n : RDBC_INSERT_INFO_BYTES;
            file_read(fd, r->insert_info, keep);
            for (uint32_t i = keep; i < n; i++) file_code(fd);
            break;
        }
        case 'E':
        case 'F':
            r->ok = 0;
            set_message(r, file_text(fd));
            return r;
        case 'K':
            r->ok = 1;
            r->ended = 1;
            return r;
        case 'R': {
            r->ok = 1;
            r->kind = 2;
            uint8_t skip[2];
            file_read(fd, skip, 2);
            int32_t n = file_i32(fd);
            if (n < 0 || n > INT16_MAX) bad_length();
            DBLkColTable* t = new_col_table(n);
            r->columns = t;
            for (int i = 0; i < n; i++) {
                auto* c = static_cast<DBLkColumn*>(mc_alloc0(curr_mem(), sizeof(DBLkColumn)));
                t->col[i] = c;
                c->name = file_text(fd);
                c->type_id = file_i32(fd);
                c->prec = file_i32(fd);
                c->flags = file_i32(fd);
            }
            r->col_count = n;
            return r;
        }
        default: break;  // other codes before the header are one byte each
        }
    }
}

Record* file_next_record(int fd, DBLkResult* res) {
    if (!res || res->ended) return nullptr;
    uint8_t code = file_code(fd);
    if (code == '}') {
        res->ended = 1;
        if (file_code(fd) == 'T') {
            int64_t v;
            file_read(fd, &v, 8);
            res->tail_first = v;
            file_code(fd);
        }
        return nullptr;
    }
    if (code == 'E' || code == 'F') {
        res->ok = 0;
        set_message(res, file_text(fd));
        return nullptr;
    }
    if (!res->row) res->row = new_row(res->col_count);
    Record* row = res->row;
    for (int i = 0; i < res->col_count; i++) {
        uint32_t L = file_len(fd);
        OMVar* cell = &row->cols[i];
        var_clear(cell);
        // a zero byte ends a long value that lacks one; the length counts it
        bool add_zero = false;
        ValueBuffer b(L + 1);
        file_read(fd, b.p, L);
        if (L > 8 && b.p[L - 1] != 0) {
            b.p[L] = 0;
            add_zero = true;
        }
        var_set_bytes(cell, b.p, L + (add_zero ? 1 : 0));  // not null, even when empty
    }
    return row;
}
