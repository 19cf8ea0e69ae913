// ctl_format.cpp: the byte codec of the control file (format_ctl.md): the 128-byte
// header with its CRC-32 and the tablespace list. Decoders never read past the given
// length; a damaged list is reported, never trusted.
#include <string.h>
#include "storage/file/ctl_file.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "core/byte_order.h"
#include "core/containers/crc32.h"
#include "storage/file/data_file.h"
#include "storage/file/space_table.h"

namespace {
// Turns a CtlVar and tablespace entries into the bytes of a control file image and back. The list
// is built by ctl_encode_space calls closed by one ctl_encode_end; ctl_encode_header fills the
// first 128 bytes, and ctl_seal_list must follow it, because encoding the header clears the list
// CRC. For reading, ctl_check_file decodes the header, compares the list CRC and walks the entries
// with no context, so it allocates nothing; a walk of ctl_decode_space with a context builds the
// records. The put helpers and Reader must agree on field order and widths, since an entry carries
// no total length. The list position between calls belongs to the caller.
constexpr int OFF_MAGIC = 0, OFF_BANNER = 4, OFF_STATE = 44, OFF_CHUNK = 48, OFF_NEXT_DB = 52, OFF_LAST_XFN = 56,
              OFF_CREATING = 60, OFF_TRANS_ID = 64, OFF_CHKPT = 72, OFF_RESTORE = 80, OFF_REPAIR = 88, OFF_REC_ID = 96,
              OFF_FIRST_T = 104, OFF_LAST_T = 112;
static_assert(OFF_BANNER + CTL_BANNER_SIZE == OFF_STATE, "banner ends at the state word");
// The last field ends at 112 + 8 = 120, the header CRC at 124 and the list CRC at 128, where the
// list begins. A new field has to fit this sum or the build stops.
static_assert(OFF_LAST_T + 8 == CTL_CRC_OFF && CTL_CRC_OFF + 4 == CTL_LIST_CRC_OFF &&
                  CTL_LIST_CRC_OFF + 4 == CTL_HEADER_SIZE,
              "header = fields + header CRC + list CRC");

void put_i32(std::vector<uint8_t>& o, int32_t v) {
    uint8_t b[4];
    put_u32le(b, uint32_t(v));
    o.insert(o.end(), b, b + 4);
}
void put_i64(std::vector<uint8_t>& o, int64_t v) {
    uint8_t b[8];
    put_u64le(b, uint64_t(v));
    o.insert(o.end(), b, b + 8);
}
// A text is the tag byte, a 4-byte length and the bytes without a terminator, so "MAIN" takes 1 +
// 4 + 4 = 9 bytes. A null text is written as length 0.
void put_text(std::vector<uint8_t>& o, const char* s) {
    size_t n = s ? strlen(s) : 0;
    o.push_back(uint8_t(CTL_TAG_STRING));
    put_i32(o, int32_t(n));
    o.insert(o.end(), s, s + n);
}

// A bounded reader over the list bytes.
struct Reader {
    const uint8_t* in;
    int len;
    int pos;
    bool i32(int32_t* v) {
        // Compares the bytes left, not pos + 4 with len, so the sum cannot overflow. A failed read
        // leaves pos where it was.
        if (len - pos < 4) return false;
        *v = int32_t(get_u32le(in + pos));
        pos += 4;
        return true;
    }
    bool i64(int64_t* v) {
        if (len - pos < 8) return false;
        *v = int64_t(get_u64le(in + pos));
        pos += 8;
        return true;
    }
    // The text copied into ctx; with no ctx, only checked (a non-null dummy).
    char* text(MemCtx* ctx) {
        static char checked[1];
        if (len - pos < 5 || in[pos] != uint8_t(CTL_TAG_STRING)) return nullptr;
        int32_t n = int32_t(get_u32le(in + pos + 1));
        // n is checked for sign and size before it is used as a length; the 5 is the tag and the
        // length word.
        if (n < 0 || n > CTL_MAX_TEXT || n > len - pos - 5) return nullptr;
        if (memchr(in + pos + 5, 0, size_t(n))) return nullptr;  // texts hold no NUL
        if (!ctx) {
            pos += 5 + n;
            return checked;
        }
        char* s = static_cast<char*>(mc_alloc(ctx, size_t(n) + 1));
        memcpy(s, in + pos + 5, size_t(n));
        s[n] = 0;
        pos += 5 + n;
        return s;
    }
};
}  // namespace

void ctl_encode_header(const CtlVar* v, uint8_t out[CTL_HEADER_SIZE]) {
    memset(out, 0, CTL_HEADER_SIZE);
    put_u32le(out + OFF_MAGIC, v->magic);
    memcpy(out + OFF_BANNER, v->banner, CTL_BANNER_SIZE);
    put_u32le(out + OFF_STATE, uint32_t(v->state));
    put_u32le(out + OFF_CHUNK, uint32_t(v->chunk_size));
    // The counters below move under their own locks while a save reads them: each is
    // read whole (its writers store it atomically).
    put_u32le(out + OFF_NEXT_DB, uint32_t(__atomic_load_n(&v->next_db_id, __ATOMIC_RELAXED)));
    put_u32le(out + OFF_LAST_XFN, uint32_t(v->LAST_XFN));
    put_u32le(out + OFF_CREATING, uint32_t(v->creating));
    put_u64le(out + OFF_TRANS_ID, __atomic_load_n(&v->TRANS_ID, __ATOMIC_RELAXED));
    put_u64le(out + OFF_CHKPT, __atomic_load_n(&v->CHKPT_XPOS, __ATOMIC_RELAXED));
    put_u64le(out + OFF_RESTORE, v->RESTORE_XPOS);
    put_u64le(out + OFF_REPAIR, v->REPAIR_XPOS);
    put_u64le(out + OFF_REC_ID, v->rec_id);
    put_u64le(out + OFF_FIRST_T, uint64_t(v->first_t));
    put_u64le(out + OFF_LAST_T, uint64_t(v->last_t));
    // Comes after the fields because it covers bytes 0-119. The list CRC at 124 lies outside it,
    // so sealing the list later does not invalidate it.
    put_u32le(out + CTL_CRC_OFF, crc32_of(out, CTL_CRC_OFF));
}

CtlStatus ctl_decode_header(const uint8_t* in, int len, CtlVar* v) {
    if (len < CTL_HEADER_SIZE) return CTL_SHORT;
    if (get_u32le(in + OFF_MAGIC) != CTL_MAGIC) return CTL_BAD_MAGIC;
    if (get_u32le(in + CTL_CRC_OFF) != crc32_of(in, CTL_CRC_OFF)) return CTL_BAD_CRC;
    // Decoded into a local, so v is untouched unless the header passes every test.
    CtlVar r{};
    r.magic = CTL_MAGIC;
    memcpy(r.banner, in + OFF_BANNER, CTL_BANNER_SIZE);
    // Forces a terminator, so the banner can be read as a C string whatever its last byte held.
    r.banner[CTL_BANNER_SIZE - 1] = 0;
    r.state = int32_t(get_u32le(in + OFF_STATE));
    r.chunk_size = int32_t(get_u32le(in + OFF_CHUNK));
    r.next_db_id = int32_t(get_u32le(in + OFF_NEXT_DB));
    r.LAST_XFN = int32_t(get_u32le(in + OFF_LAST_XFN));
    r.creating = int32_t(get_u32le(in + OFF_CREATING));
    r.TRANS_ID = get_u64le(in + OFF_TRANS_ID);
    r.CHKPT_XPOS = get_u64le(in + OFF_CHKPT);
    r.RESTORE_XPOS = get_u64le(in + OFF_RESTORE);
    r.REPAIR_XPOS = get_u64le(in + OFF_REPAIR);
    r.rec_id = get_u64le(in + OFF_REC_ID);
    r.first_t = int64_t(get_u64le(in + OFF_FIRST_T));
    r.last_t = int64_t(get_u64le(in + OFF_LAST_T));
    *v = r;
    return CTL_OK;
}

// sp.id must not be 0, which readers take as the end marker. With the name "MAIN" and one file
// whose path has 10 characters, the entry takes 4 + 4 + 9 + 4 bytes plus 15 + 24 for the file, 60
// in all.
void ctl_encode_space(std::vector<uint8_t>& out, const CtlSpace& sp, const CtlSpaceFile* files) {
    put_i32(out, sp.id);
    put_i32(out, sp.kind);
    put_text(out, sp.name);
    put_i32(out, sp.file_num);
    for (int i = 0; i < sp.file_num; i++) {
        put_text(out, files[i].path);
        put_i64(out, files[i].size);
        put_i64(out, files[i].max_size);
        put_i64(out, files[i].step);
    }
}

void ctl_encode_end(std::vector<uint8_t>& out) { put_i32(out, 0); }

int ctl_decode_space(const uint8_t* in, int len, int* pos, MemCtx* ctx, int* id, int* kind, char** name, List** files) {
    // Works on a copy of the position: *pos and the outputs change only on success, and the end
    // marker moves *pos alone.
    Reader r{in, len, *pos};
    int32_t sid, skind, nfiles;
    if (!r.i32(&sid)) return -1;
    if (sid == 0) {
        *pos = r.pos;
        return 0;
    }
    char* sname;
    if (!r.i32(&skind) || !(sname = r.text(ctx)) || !r.i32(&nfiles) || nfiles < 0) return -1;
    List* list = nullptr;
    // A false, huge count ends at the first file that does not fit, since each needs at least 5 +
    // 24 = 29 bytes.
    for (int i = 0; i < nfiles; i++) {
        char* path = r.text(ctx);
        int64_t size, max, step;
        if (!path || !r.i64(&size) || !r.i64(&max) || !r.i64(&step)) return -1;
        if (!ctx) continue;
        auto* f = static_cast<DataFile*>(mc_alloc0(ctx, sizeof(DataFile)));
        f->path = path;
        f->fd = -1;
        // The record starts zeroed, and 0 would count as an open descriptor in close_fds, so both
        // are set to -1.
        f->wb_fd = -1;
        f->size = size;
        f->max_size = max;
        f->step = step;
        if (ctx) list = mc_lappend(ctx, list, f);
    }
    *id = sid;
    *kind = skind;
    *name = ctx ? sname : nullptr;
    *files = list;
    *pos = r.pos;
    return 1;
}

// len must be at least CTL_HEADER_SIZE. An image with no list gets the CRC of zero bytes, which
// ctl_check_file compares as well.
void ctl_seal_list(uint8_t* image, size_t len) {
    put_u32le(image + CTL_LIST_CRC_OFF, crc32_of(image + CTL_HEADER_SIZE, len - CTL_HEADER_SIZE));
}

// v is filled as soon as the header passes, so it may be set even when the result is CTL_BAD_LIST.
CtlStatus ctl_check_file(const uint8_t* in, int len, CtlVar* v) {
    CtlStatus st = ctl_decode_header(in, len, v);
    if (st != CTL_OK) return st;
    const uint8_t* list = in + CTL_HEADER_SIZE;
    int n = len - CTL_HEADER_SIZE;
    if (get_u32le(in + CTL_LIST_CRC_OFF) != crc32_of(list, size_t(n))) return CTL_BAD_LIST;
    if (n == 0) return CTL_OK;  // only a header was ever written
    // Every entry must be one the start can act on: a space kind it knows and an id that
    // names one slot once. Anything else is damage, never a space opened another way.
    std::vector<bool> seen(MAX_SPACE_NUM, false);
    int pos = 0;
    for (;;) {
        int id, kind;
        char* name;
        List* files;
        int r = ctl_decode_space(list, n, &pos, nullptr, &id, &kind, &name, &files);
        if (r < 0) return CTL_BAD_LIST;
        if (r == 0) break;
        // Widened before negating, so the lowest 32-bit id does not overflow. Ids 7 and -7 name
        // the same slot, the sign being only the media-error flag.
        int64_t abs_id = id < 0 ? -int64_t(id) : int64_t(id);
        // The range test has to stand before seen is indexed.
        if (kind < SPACE_SYSTEM || kind > SPACE_UNDO_SYS || abs_id >= MAX_SPACE_NUM || seen[size_t(abs_id)])
            return CTL_BAD_LIST;
        seen[size_t(abs_id)] = true;
    }
    return pos == n ? CTL_OK : CTL_BAD_LIST;  // nothing may follow the end marker
}
