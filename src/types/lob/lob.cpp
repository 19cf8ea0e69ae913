// lob.cpp: BLOB and CLOB values: descriptors, EMPTY_, TO_BLOB, the conversions with CHAR
// and BINARY, lengths, comparison, CONTAINS and the wire writers. Stored objects are read
// in chunks of at most 64 KiB through the large-object store; a locator sent to a client
// must pass a read-right check before any later fetch by it. Design: types/lob/README.md.
#include "types/lob/lob.h"

#include <stdio.h>
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/utils.h"
#include "registry_routines.h"
#include "types/charset.h"
#include "types/type_util.h"

// Turns BLOB and CLOB cells into descriptors and carries out the type's functions on them. A
// descriptor's tag says where the bytes are: inside the cell, behind a pointer, or in the
// large-object store, reached by a locator. Functions get the descriptor from lob_desc and then
// either branch on the tag or let load_lob_data gather the bytes; results that are LOBs are built
// by lob_make_owned. The wire writers send the bytes themselves, or a locator for a stored object
// when the connection's lob_ret is set. Sent locators are first recorded in a per-connection set,
// which lob_was_issued consults later.
static void lob_note_issued(DBC* c, const uint8_t* locator);

namespace {

// Upper bound of one read from the store, and so of the buffers in send_stored and lob_cmp.
constexpr uint32_t LOB_CHUNK = 65536;

// Only for descriptors whose bytes are in memory: callers must rule out LOB_TAG_STORED first,
// because that one carries a locator and no pointer. The answer can be null for a pointer tag.
const uint8_t* mem_bytes(const Blob* b) { return blob_tag(b) == LOB_TAG_INLINE ? b->u.inl : b->u.ptr; }

void set_i4(OMVar* res, int32_t x) {
    var_set_fixed(res, 4);
    // The whole 8-byte slot is cleared first, so nothing old stays beside the 4 bytes written
    // next.
    res->val.i8 = 0;
    res->val.i4 = x;
}

// Tag 0 and any unlisted value fail here; the conversions then answer null instead of loading
// data.
bool known_tag(uint32_t t) {
    return t == LOB_TAG_INLINE || t == LOB_TAG_STORED || t == LOB_TAG_MEM || t == LOB_TAG_OWNED;
}

// The CLOB's character set: the named one, or the database's for 0 or less.
CharSet* clob_cs(const Blob* b) {
    CharSet* cs = b->charset >= 1 ? get_charset_by_id(b->charset) : nullptr;
    // An id that get_charset_by_id does not know also ends up with the database's set.
    return cs ? cs : lob_cur_cs();
}

// Sends u32 length (+1 with the marker), the marker when on, and the bytes.
void send_marked(DBC* c, bool lob_ret, char marker, const void* p, uint32_t n) {
    // With the marker on, an empty value has length 1, which keeps it apart from the length 0 sent
    // for null.
    dbc_send_u32be(c, lob_ret ? n + 1 : n);
    if (lob_ret) dbc_send(c, &marker, 1);
    if (n) dbc_send(c, p, static_cast<int>(n));
}

// Sends the stored object's bytes in chunks.
void send_stored(DBC* c, const Blob* b, uint32_t n) {
    LobCtl ctl;
    open_lob(&ctl, b->u.locator, false);
    // n is the length the caller has announced to the client, so the object must hold at least
    // that much; bytes beyond n are not sent.
    if (ctl.total_len < n) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    uint8_t* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), n < LOB_CHUNK ? (n ? n : 1) : LOB_CHUNK));
    for (uint32_t off = 0; off < n;) {
        // For n = 150000 the rounds send 65536, 65536 and 18928 bytes.
        uint32_t k = n - off < LOB_CHUNK ? n - off : LOB_CHUNK;
        read_lob(&ctl, off, buf, k);
        dbc_send(c, buf, static_cast<int>(k));
        off += k;
    }
    mc_free(buf);
}

// The session's issued locators: an open-addressing set of the 8-byte addresses (0 is
// kept aside), grown by doubling in the session's heap.
struct IssuedSet {
    // The power of two lets cap - 1 serve as the index mask in issued_slot.
    uint32_t cap;  // slots, a power of two
    uint32_t n;    // addresses held (zero excluded)
    bool has_zero;
    uint64_t slots[1];
};
uint64_t locator_key(const uint8_t* locator) { return get_uint_le(locator, 8); }
// Returns the slot that holds k, or the empty one where k belongs, so the caller must compare the
// content with k. Probing moves on one slot at a time and wraps at the end; it terminates only
// because lob_note_issued keeps some slots empty. k must not be 0, since 0 marks an empty slot.
uint64_t* issued_slot(IssuedSet* s, uint64_t k) {
    uint64_t h = k * 0x9E3779B97F4A7C15ull;
    for (uint32_t i = uint32_t(h >> 32) & (s->cap - 1);; i = (i + 1) & (s->cap - 1))
        if (s->slots[i] == k || s->slots[i] == 0) return &s->slots[i];
}
IssuedSet* new_issued(MemCtx* heap, uint32_t cap) {
    // The struct already contains one slot, hence cap - 1 more. Zeroed memory makes all slots
    // empty, n 0 and has_zero false.
    auto* s = static_cast<IssuedSet*>(mc_alloc0(heap, sizeof(IssuedSet) + sizeof(uint64_t) * (cap - 1)));
    s->cap = cap;
    return s;
}

// Locator text of a stored object: kind letter, 12 characters, a blank, the length.
void send_locator(DBC* c, const Blob* b, char kind) {
    // The locator is recorded before it is sent, so a client never holds one that lob_was_issued
    // would deny.
    lob_note_issued(c, b->u.locator);
    char text[40];
    char b64[16];
    base64_encode(b->u.locator, 8, b64);
    text[0] = kind;
    memcpy(text + 1, b64, 12);
    // Eight bytes make 11 base64 characters and one '=' of padding. That padding, at text[12],
    // gives way to the character set id, so the locator's own characters stay intact.
    if (kind == 'C' && b->charset >= 1) text[12] = static_cast<char>(b->charset);
    int n = 13 + snprintf(text + 13, sizeof text - 13, " %u", b->len);
    dbc_send_lv(c, text, static_cast<uint32_t>(n));
}

void lob_eq(OMVar* args, OMVar* res, bool want_equal) {
    const Blob* a = lob_desc(&args[0]);
    const Blob* b = lob_desc(&args[1]);
    if (!a || !b) {
        var_set_unknown(res);
        return;
    }
    // Only zero or non-zero counts here, because lob_cmp does not give an order when lengths
    // differ.
    var_set_bool(res, (lob_cmp(a, b) == 0) == want_equal);
}

}  // namespace

// The comparator argument is null for both LOB types; equality goes through lob_equ and lob_ne
// instead.
TType* make_type_blob() { return new_sys_type(TYPE_BLOB, "BLOB", 16, 1, nullptr, blob_output); }
TType* make_type_clob() { return new_sys_type(TYPE_CLOB, "CLOB", 16, 1, nullptr, clob_output); }

// Answers null for a null value, and also for a direct value that is not the empty in-row form, so
// callers test the result even after var_is_null. The descriptor points into v and lives no longer
// than v's data. In-row bytes start 8 bytes into the cell: a length of 20 needs a cell of at least
// 28 bytes, or ERR_DATA_FORMAT is raised.
const Blob* lob_desc(const OMVar* v) {
    if (var_is_null(v)) return nullptr;
    if (!(v->len_word & VAR_INDIRECT)) {
        // Only an empty in-row value fits the value slot; its bytes are never read.
        if (var_len(v) < 8 || get_uint_le(v->val.b, 3) != LOB_TAG_INLINE || get_u32le(v->val.b + 4) != 0)
            return nullptr;
        return reinterpret_cast<const Blob*>(v->val.b);
    }
    const auto* b = static_cast<const Blob*>(v->val.ptr);
    if (b && blob_tag(b) == LOB_TAG_INLINE && b->len > 8 && uint64_t{b->len} + 8 > var_len(v))
        om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    return b;
}

// Gives the bytes of a LOB cell without copying when they are in the row: *data then points into
// v, while for a stored object it points into hold. Both must therefore outlive the use of *data.
// False means null or a zero tag, and leaves *data and *len unset.
bool lob_row_bytes(const OMVar* v, OMVar* hold, const char** data, uint32_t* len) {
    if (var_is_null(v)) return false;
    if (var_len(v) < 8) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    const Blob* b = lob_desc(v);
    if (!b) {
        // a cell of 8 or more bytes in its value slot: only the empty in-row value is one
        if (get_uint_le(v->val.b, 3) == 0) return false;
        om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    }
    const uint32_t tag = blob_tag(b);
    if (tag == 0) return false;
    if (tag == LOB_TAG_INLINE) {
        // the bytes follow the descriptor's head inside the cell
        if ((v->len_word & VAR_INDIRECT) && uint64_t{b->len} + 8 > var_len(v)) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        *len = b->len;
        *data = reinterpret_cast<const char*>(b->u.inl);
        return true;
    }
    // Tags that carry a memory pointer are refused here; only in-row and stored values are
    // accepted.
    if (tag != LOB_TAG_STORED) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    // The locator is read from the full descriptor, so the cell must be long enough to contain it.
    if (var_len(v) < sizeof(Blob)) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    *len = load_lob_data(b, hold);
    *data = static_cast<const char*>(var_data(hold));
    return true;
}

// Builds the descriptor and its bytes in one buffer owned by res, with u.ptr pointing just past
// the descriptor. Moving that buffer would require setting u.ptr again. The value's length becomes
// 16, the descriptor's size; the content length is in b->len.
void lob_make_owned(OMVar* res, const void* data, uint32_t n, int8_t charset) {
    // The 64-bit sum also ensures that the 32-bit addition in the next step cannot wrap.
    if (uint64_t{n} + sizeof(Blob) > VAR_LEN_MASK) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    uint8_t* buf = static_cast<uint8_t*>(var_reserve(res, n + static_cast<uint32_t>(sizeof(Blob))));
    Blob* b = reinterpret_cast<Blob*>(buf);
    uint8_t* bytes = buf + sizeof(Blob);
    // The bytes move before the descriptor is cleared, because the source may overlap the start of
    // the buffer.
    if (n) memmove(bytes, data, n);
    memset(b, 0, sizeof *b);
    blob_set_tag(b, LOB_TAG_OWNED);
    b->charset = charset;
    b->len = n;
    b->u.ptr = bytes;
    res->val.ptr = b;
    res->len_word = (res->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16u;
    res->buf_word |= VAR_OWNS_OBJ;
}

// Returns 0 for equal content. Different lengths give 1 whichever side is longer, so only results
// for equal lengths carry memcmp's sign. Neither descriptor may be null.
int lob_cmp(const Blob* a, const Blob* b) {
    bool sa = blob_tag(a) == LOB_TAG_STORED, sb = blob_tag(b) == LOB_TAG_STORED;
    if (sa && sb) {
        LobCtl ca, cb;
        open_lob(&ca, a->u.locator, false);
        open_lob(&cb, b->u.locator, false);
        // Lengths come from the store here, not from the descriptors, and a mismatch ends the work
        // before any chunk is read.
        if (ca.total_len != cb.total_len) return 1;
        // One block serves as both chunk buffers, so a single mc_free releases them.
        uint8_t* x = static_cast<uint8_t*>(mc_alloc(curr_mem(), 2 * LOB_CHUNK));
        uint8_t* y = x + LOB_CHUNK;
        int r = 0;
        for (uint64_t off = 0; off < ca.total_len && r == 0;) {
            uint32_t k = static_cast<uint32_t>(ca.total_len - off < LOB_CHUNK ? ca.total_len - off : LOB_CHUNK);
            read_lob(&ca, off, x, k);
            read_lob(&cb, off, y, k);
            r = memcmp(x, y, k);
            off += k;
        }
        mc_free(x);
        return r;
    }
    if (sa || sb) {
        const Blob* st = sa ? a : b;
        const Blob* mem = sa ? b : a;
        LobCtl ctl;
        open_lob(&ctl, st->u.locator, false);
        if (ctl.total_len != mem->len) return 1;
        OMVar whole{};
        load_lob_data(st, &whole);
        const void* p = var_data(&whole);
        const void* q = mem_bytes(mem);
        // Operands are swapped back when b is the stored side, so the sign still means a against
        // b. A zero length skips memcmp, since q may be null.
        int r = mem->len ? (sa ? memcmp(p, q, mem->len) : memcmp(q, p, mem->len)) : 0;
        var_clear(&whole);
        return r;
    }
    if (a->len != b->len) return 1;
    if (!a->len) return 0;
    const uint8_t *p = mem_bytes(a), *q = mem_bytes(b);
    if (!p || !q) return p == q ? 0 : 1;
    return memcmp(p, q, a->len);
}

// ---------------------------------------------------------------- operators and functions
void lob_equ(OMVar* args, OMVar* res) { lob_eq(args, res, true); }
void lob_ne(OMVar* args, OMVar* res) { lob_eq(args, res, false); }

void lob_compare(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_null(res);
        return;
    }
    const Blob* a = lob_desc(&args[0]);
    const Blob* b = lob_desc(&args[1]);
    if (!a || !b) {
        var_set_null(res);
        return;
    }
    // Descriptor lengths settle this case without opening a stored object; like lob_cmp, it
    // answers 1 for either direction.
    if (a->len != b->len) {
        set_i4(res, 1);
        return;
    }
    set_i4(res, lob_cmp(a, b));
}

void blob_isnull(OMVar* args, OMVar* res) { var_set_bool(res, var_is_null(&args[0])); }

void lob_length(OMVar* args, OMVar* res) {
    const Blob* b = lob_desc(&args[0]);
    if (!b) {
        var_set_null(res);
        return;
    }
    if (blob_tag(b) == LOB_TAG_STORED) {
        LobCtl ctl;
        open_lob(&ctl, b->u.locator, false);
        // The result is a 4-byte signed integer, so a longer object raises an error instead of
        // wrapping.
        if (ctl.total_len > INT32_MAX) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        set_i4(res, static_cast<int32_t>(ctl.total_len));
        return;
    }
    if (b->len > INT32_MAX) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    set_i4(res, static_cast<int32_t>(b->len));
}

void create_empty_lob(OMVar*, OMVar* res) { lob_make_owned(res, nullptr, 0, 0); }

void str2blob_fn(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    OMVar raw{};
    // Whatever hex2raw has put into raw is released before its error travels on.
    try {
        hex2raw(args, &raw);
    } catch (...) {
        var_clear(&raw);
        throw;
    }
    lob_make_owned(res, var_data(&raw), var_len(&raw), 0);
    var_clear(&raw);
}
void str2blob(OMVar* from, int32_t, OMVar* to) { str2blob_fn(from, to); }

void bin2lob(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    // Character set 0 makes clob_cs pick the database's set, which is why str2clob can share this
    // routine.
    lob_make_owned(to, var_data(from), var_len(from), 0);
}
void str2clob(OMVar* from, int32_t prec, OMVar* to) { bin2lob(from, prec, to); }

void lob2bin(OMVar* from, int32_t, OMVar* to) {
    const Blob* b = lob_desc(from);
    if (!b || !known_tag(blob_tag(b))) {
        var_set_null(to);
        return;
    }
    load_lob_data(b, to);
}

// ---------------------------------------------------------------- CLOB
void clob_len(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    const Blob* b = lob_desc(&args[0]);
    // A stored object is loaded even when its descriptor says length 0; other empty values are
    // answered at once.
    if (!b || (b->len == 0 && blob_tag(b) != LOB_TAG_STORED)) {
        set_i4(res, 0);
        return;
    }
    // counted by the database's character set whatever set the CLOB names
    CharSet* cs = lob_cur_cs();
    OMVar whole{};
    load_lob_data(b, &whole);
    const char* p = static_cast<const char*>(var_data(&whole));
    int n = static_cast<int>(var_len(&whole));
    // A set without ismbchar has one byte per character, so the byte count is the answer.
    int chars = cs->cset->ismbchar ? cs->cset->numchars(cs, p, p + n) : n;
    var_clear(&whole);
    set_i4(res, chars);
}

void clob_blen(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    const Blob* b = lob_desc(&args[0]);
    set_i4(res, b ? static_cast<int32_t>(b->len) : 0);
}

void clob_contain_str(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_unknown(res);
        return;
    }
    const Blob* b = lob_desc(&args[0]);
    if (!b) {
        var_set_bool(res, 0);
        return;
    }
    OMVar whole{};
    load_lob_data(b, &whole);
    uint32_t sl = var_len(&args[1]);
    // Two extra bytes hold the '%' at each end, with no NUL: "ab" becomes the 4 bytes "%ab%". The
    // sum is made in 64 bits so that it cannot wrap.
    char* pat = static_cast<char*>(mc_alloc(curr_mem(), uint64_t{sl} + 2));
    pat[0] = '%';
    memcpy(pat + 1, var_data(&args[1]), sl);
    pat[sl + 1] = '%';
    CharSet* cs = lob_cur_cs();
    const char* s = static_cast<const char*>(var_data(&whole));
    int r = cs->coll->wildcmp(cs, s, s + var_len(&whole), pat, pat + sl + 2, 0, '_', '%');
    mc_free(pat);
    var_clear(&whole);
    var_set_bool(res, r == 0);
}

void clob2str(OMVar* from, int32_t, OMVar* to) {
    const Blob* b = lob_desc(from);
    if (!b || !known_tag(blob_tag(b))) {
        var_set_null(to);
        return;
    }
    load_lob_data(b, to);
    CharSet* db = lob_cur_cs();
    if (b->charset >= 1) {
        CharSet* named = get_charset_by_id(b->charset);
        if (named && named->position != db->position) {
            // The source text is still in to, so the conversion writes to a separate value, and to
            // is cleared only afterwards. An unknown set, or one at the database's position,
            // leaves the bytes as loaded.
            OMVar conv{};
            strconv(named, db, static_cast<const char*>(var_data(to)), static_cast<int>(var_len(to)), &conv);
            var_clear(to);
            var_move(&conv, to);
        }
    }
}
void clob_to_nstr(OMVar* args, OMVar* res) { clob2str(args, -1, res); }

// ---------------------------------------------------------------- wire writers
void blob_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    bool on = c->lob_ret != 0;
    const Blob* b = lob_desc(v);
    if (!b) {
        // The marker is already in the array, so send_marked runs with it off: 'b' and a zero byte
        // when on, the zero byte alone otherwise.
        static const uint8_t none[2] = {'b', 0};
        send_marked(c, false, 0, on ? none : none + 1, on ? 2 : 1);
        return;
    }
    switch (blob_tag(b)) {
    case LOB_TAG_INLINE: send_marked(c, on, 'b', b->u.inl, b->len); break;
    case LOB_TAG_MEM:
    case LOB_TAG_OWNED: send_marked(c, on, 'b', b->u.ptr, b->u.ptr ? b->len : 0); break;
    case LOB_TAG_STORED:
        if (on) {
            send_locator(c, b, 'B');
        } else {
            dbc_send_u32be(c, b->len);
            send_stored(c, b, b->len);
        }
        break;
    default: dbc_send_u32be(c, 0);
    }
}

void clob_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    bool on = c->lob_ret != 0;
    const Blob* b = lob_desc(v);
    if (!b || b->len == 0) {
        static const uint8_t none[2] = {'c', 0};
        send_marked(c, false, 0, on ? none : none + 1, on ? 2 : 1);
        return;
    }
    uint32_t tag = blob_tag(b);
    if (!known_tag(tag) || ((tag == LOB_TAG_MEM || tag == LOB_TAG_OWNED) && !b->u.ptr)) {
        dbc_send_u32be(c, 0);
        return;
    }
    if (tag == LOB_TAG_STORED && on) {
        send_locator(c, b, 'C');
        return;
    }
    CharSet* from = clob_cs(b);
    Thd* t = _curr_thd;
    // Without a client character set the text goes out unconverted.
    CharSet* to = t && t->client_charset ? t->client_charset : from;
    OMVar whole{};
    // The whole text is loaded because its length after conversion must be known before the length
    // prefix is sent.
    load_lob_data(b, &whole);
    const char* p = static_cast<const char*>(var_data(&whole));
    int n = static_cast<int>(var_len(&whole));
    if (from->position != to->position) {
        int outlen = 0;
        char* conv = strconv(curr_mem(), from, to, p, n, &outlen);
        // A stored value arrives here only with the marker off, having left as a locator
        // otherwise.
        send_marked(c, on && tag != LOB_TAG_STORED, 'c', conv, static_cast<uint32_t>(outlen));
        mc_free(conv);
    } else {
        send_marked(c, on && tag != LOB_TAG_STORED, 'c', p, static_cast<uint32_t>(n));
    }
    var_clear(&whole);
}

static void lob_note_issued(DBC* c, const uint8_t* locator) {
    if (!c || !c->heap) return;  // no session memory: nothing can be fetched later either
    auto* s = static_cast<IssuedSet*>(c->lob_issued);
    if (!s) c->lob_issued = s = new_issued(c->heap, 64);
    uint64_t k = locator_key(locator);
    if (k == 0) {
        s->has_zero = true;
        return;
    }
    uint64_t* slot = issued_slot(s, k);
    // A repeated locator returns before the growth test, so sending it again never enlarges the
    // set.
    if (*slot == k) return;
    // Grows once the new entry would fill more than three quarters: with 64 slots, the 49th
    // address (196 > 192) doubles the set to 128.
    if ((s->n + 1) * 4 > s->cap * 3) {
        IssuedSet* g = new_issued(c->heap, s->cap * 2);
        g->has_zero = s->has_zero;
        for (uint32_t i = 0; i < s->cap; i++)
            if (s->slots[i]) *issued_slot(g, s->slots[i]) = s->slots[i];
        g->n = s->n;
        mc_free(s);
        c->lob_issued = s = g;
        // The earlier slot belonged to the freed set, so it has to be looked up again.
        slot = issued_slot(s, k);
    }
    *slot = k;
    s->n++;
}

bool lob_was_issued(DBC* c, const uint8_t* locator) {
    auto* s = c ? static_cast<IssuedSet*>(c->lob_issued) : nullptr;
    if (!s) return false;
    uint64_t k = locator_key(locator);
    if (k == 0) return s->has_zero;
    // For an address not held, the slot found is empty and contains 0, which differs from k.
    return *issued_slot(s, k) == k;
}
