// bldin_lob.cpp: the large-object routines: the length of a CLOB (characters) or BLOB
// (bytes), and reading a piece of one into a variable. A stored object is read through
// the large-object store in bytes; a value held in memory is cut in characters of the
// database's character set (CLOB) or in bytes (BLOB). The trim, instr and substr entries
// accept any call and answer NULL.
#include <string.h>

#include <algorithm>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "pl/bldin/bldin_int.h"
#include "types/charset.h"
#include "types/lob/lob.h"

namespace {

CharSet* db_charset() {
    Thd* t = _curr_thd;
    return t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}

// The bytes of a value held in memory (not a stored object); null when there are none.
const uint8_t* mem_bytes(const Blob* b) {
    return blob_tag(b) == LOB_TAG_INLINE ? b->u.inl : b->u.ptr;
}

// The buffer variable becomes NULL; its own buffer stays attached for later use.
void clear_buffer(OMVar* b) {
    if ((b->buf_word & VAR_OWNS_OBJ) && (b->len_word & VAR_OBJECT)) var_clear(b);
    var_set_null(b);
}

// The piece read into the buffer variable: inline up to 8 bytes, else its own buffer.
void fill_buffer(OMVar* b, const void* data, uint32_t n) {
    if ((b->buf_word & VAR_OWNS_OBJ) && (b->len_word & VAR_OBJECT)) var_clear(b);
    var_set_bytes(b, data, n);
}

// CLOB_READ and BLOB_READ: amount and offset (from 1) count characters of an in-memory
// CLOB when the database's character set is multi-byte, bytes otherwise.
void lob_read(OMVar* args, OMVar* result, bool chars) {
    set_res_bool(result, false);
    if (arg_null(&args[0]) || arg_null(&args[1]) || arg_null(&args[2]) || arg_null(&args[3])) return;
    OMVar* b = bldin_out_cell(&args[3]);
    if (!b || !(args[0].len_word & (VAR_OBJECT | VAR_INDIRECT))) return;
    const Blob* lob = lob_desc(&args[0]);
    if (!lob) return;
    const int32_t amount = arg_i4(&args[1]);
    const int32_t offset = arg_i4(&args[2]);
    if (amount <= 0) {
        clear_buffer(b);
        return;
    }
    uint64_t pos = offset < 1 ? 0 : uint64_t(offset - 1);
    if (blob_tag(lob) == LOB_TAG_STORED) {
        // Stored objects count bytes. The read is cut at the object's end: a range past
        // it reads nothing.
        LobCtl ctl;
        open_lob(&ctl, lob->u.locator, false);
        const uint64_t left = ctl.total_len > pos ? ctl.total_len - pos : 0;
        const uint32_t n = uint32_t(std::min<uint64_t>(left, uint64_t(amount)));
        if (n == 0) {
            clear_buffer(b);
            return;
        }
        if ((b->buf_word & VAR_OWNS_OBJ) && (b->len_word & VAR_OBJECT)) var_clear(b);
        if (n <= 8) {
            uint8_t tmp[8];
            read_lob(&ctl, pos, tmp, n);
            var_set_bytes(b, tmp, n);
        } else {
            void* dst = var_reserve(b, n);
            read_lob(&ctl, pos, dst, n);
            b->val.ptr = dst;
            b->len_word = (b->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_INDIRECT | n;
        }
        set_res_bool(result, true);
        return;
    }
    const uint8_t* data = mem_bytes(lob);
    const uint32_t len = data ? lob->len : 0;
    uint64_t count = uint64_t(amount);
    CharSet* cs = db_charset();
    if (chars && cs->mbmaxlen > 1 && cs->cset && cs->cset->charpos) {
        const char* p = reinterpret_cast<const char*>(data);
        const char* end = p + len;
        // charpos gives the byte offset of character n, or past the end when shorter.
        const uint64_t start = pos >= len ? len : uint64_t(cs->cset->charpos(cs, p, end, int(pos)));
        pos = start;
        if (pos < len) {
            const uint64_t bytes = uint64_t(cs->cset->charpos(cs, p + pos, end, int(std::min<uint64_t>(count, len))));
            count = bytes;
        }
    }
    const int64_t n = pos >= len ? 0 : int64_t(std::min<uint64_t>(count, len - pos));
    if (n <= 0) {
        clear_buffer(b);
        return;
    }
    fill_buffer(b, data + pos, uint32_t(n));
    set_res_bool(result, true);
}

}  // namespace

void bldin_clob_getlength(OMVar* args, OMVar* result) {
    const Blob* lob = lob_desc(&args[0]);
    if (!lob) {
        set_res_null(result);
        return;
    }
    CharSet* cs = lob->charset > 0 ? get_charset_by_id(lob->charset) : nullptr;
    if (!cs) cs = db_charset();
    OMVar text{};
    const char* p;
    uint32_t n;
    if (blob_tag(lob) == LOB_TAG_STORED) {
        n = load_lob_data(lob, &text);
        p = static_cast<const char*>(var_data(&text));
    } else {
        p = reinterpret_cast<const char*>(mem_bytes(lob));
        n = p ? lob->len : 0;
    }
    int chars = int(n);
    if (n && cs->mbmaxlen > 1 && cs->cset && cs->cset->numchars) chars = cs->cset->numchars(cs, p, p + n);
    var_clear(&text);
    set_res_i4(result, chars);
}

void bldin_blob_getlength(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) {
        var_clear(result);
        return;
    }
    // A value held in the cell itself has no header: its byte length is the answer.
    if (!(args[0].len_word & (VAR_OBJECT | VAR_INDIRECT))) {
        set_res_i4(result, int32_t(arg_len(&args[0])));
        return;
    }
    const Blob* lob = lob_desc(&args[0]);
    set_res_i4(result, lob ? int32_t(lob->len) : 0);
}

void bldin_clob_read(OMVar* args, OMVar* result) { lob_read(args, result, true); }
void bldin_blob_read(OMVar* args, OMVar* result) { lob_read(args, result, false); }

// Accepted and answered with NULL: nothing is done with the arguments.
void bldin_clob_trim(OMVar*, OMVar*) {}
void bldin_clob_ltrim(OMVar*, OMVar*) {}
void bldin_clob_rtrim(OMVar*, OMVar*) {}
void bldin_clob_instr(OMVar*, OMVar*) {}
void bldin_clob_substr(OMVar*, OMVar*) {}
