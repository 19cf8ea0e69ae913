// block_format.cpp: block header accessors and the six tuple operations of the
// slotted layout (format_block.md). Checks run before any byte changes, so a raised
// error leaves the block as it was; no operation reads or writes outside [0, B).
#include "storage/block/block.h"
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <bit>
#include <emmintrin.h>
#include <vector>
#include "core/base/error.h"
#include "core/settings.h"
#include "core/byte_order.h"
#include "core/base/sv_assert.h"
#include "core/containers/crc32.h"

namespace {

uint8_t* raw(Block* b) { return b->bytes; }
const uint8_t* raw(const Block* b) { return b->bytes; }

uint32_t get_entry(const Block* b, int n) { return get_u32le(raw(b) + g_blk_size - 4 * (n + 1)); }
void put_entry(Block* b, int n, uint32_t e) { put_u32le(raw(b) + g_blk_size - 4 * (n + 1), e); }
void set_free(Block* b, int f) { put_u16le(raw(b) + BLK_OFF_FREE, uint16_t(f)); }
void set_slots(Block* b, int k) { put_u16le(raw(b) + BLK_OFF_SLOTS, uint16_t(k)); }

// End of the data area. A header whose slot count and free bytes do not fit the block
// (a damaged block) is refused like an offset beyond the data area, so the moves below
// stay inside the block.
int data_end(const Block* b) {
    int k = blk_slot_count(b), f = blk_free(b);
    int e = g_blk_size - 4 * k - f;
    if (e < BLK_HEADER_SIZE) om_raise(ERR_LVL_SYSEX, ERR_REP_TUP_SIZE, BLK_HEADER_SIZE, e);
    return e;
}

// The tuple of entry n must lie inside the data area: the offset check of the replace
// and delete steps, extended to the tuple's end and to the header, since a damaged
// entry would otherwise move bytes outside the block.
void check_extent(int off, int len, int end) {
    if (off > end || off < BLK_HEADER_SIZE || off + len > end) om_raise(ERR_LVL_SYSEX, ERR_REP_TUP_SIZE, off, end);
}

void room_for_insert(const Block* b, int len) {
    int f = blk_free(b);
    if (len < 0 || len + BLK_SLOT_SIZE > f) om_raise(ERR_LVL_SYSEX, ERR_ROW_SIZE, len, f - BLK_SLOT_SIZE);
}

// Entry e as shift_offsets leaves it, without a branch.
uint32_t shifted(uint32_t e, int off, int delta, uint32_t grows) {
    const int o = int(e & SLOT_OFF_MASK);
    const uint32_t holds = slot_len(e) != 0 ? 1u : 0u;
    const uint32_t mask = 0u - (uint32_t(o > off) | (uint32_t(o == off) & holds & grows));
    return (e & ~mask) | (((e & ~SLOT_OFF_MASK) | uint32_t(o + delta)) & mask);
}

// Moves every entry whose tuple starts behind the changed one by delta. An entry that
// starts exactly at off moves too when it holds bytes and is not the changed slot: a
// deleted slot keeps the offset of the tuple that followed it, so growing it must not
// leave that tuple's entry behind. A delete from a B-tree leaf of hundreds of entries runs
// this once per entry it removes, so the directory is swept as an array, four entries a
// step (SSE2, which every x86-64 has) and the rest one by one; the skipped entry is put
// back as it was afterwards.
void shift_offsets(Block* b, int k, int skip, int off, int delta) {
    static_assert(std::endian::native == std::endian::little, "slot entries are read in place");
    if (k <= 0) return;
    const bool keep = skip >= 0 && skip < k;
    const uint32_t kept = keep ? get_entry(b, skip) : 0;
    uint8_t* dir = raw(b) + g_blk_size - 4 * k;  // entry k - 1 first, entry 0 last
    const uint32_t grows = delta > 0 ? 1u : 0u;
    const __m128i m = _mm_set1_epi32(int(SLOT_OFF_MASK)), vo = _mm_set1_epi32(off), vd = _mm_set1_epi32(delta);
    const __m128i vg = _mm_set1_epi32(grows ? -1 : 0), vl = _mm_set1_epi32(0x7FFF), zero = _mm_setzero_si128();
    int j = 0;
    for (; j + 4 <= k; j += 4) {
        auto* at = reinterpret_cast<__m128i*>(dir + 4 * j);
        const __m128i e = _mm_loadu_si128(at);
        const __m128i o = _mm_and_si128(e, m);
        const __m128i empty = _mm_cmpeq_epi32(_mm_and_si128(_mm_srli_epi32(e, 16), vl), zero);
        const __m128i at_off = _mm_andnot_si128(empty, _mm_and_si128(_mm_cmpeq_epi32(o, vo), vg));
        const __m128i moves = _mm_or_si128(_mm_cmpgt_epi32(o, vo), at_off);
        const __m128i moved = _mm_or_si128(_mm_andnot_si128(m, e), _mm_add_epi32(o, vd));
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(moves, e), _mm_and_si128(moves, moved)));
    }
    for (; j < k; j++) {
        uint32_t e;
        memcpy(&e, dir + 4 * j, 4);
        e = shifted(e, off, delta, grows);
        memcpy(dir + 4 * j, &e, 4);
    }
    if (keep) put_entry(b, skip, kept);
}

}  // namespace

uint64_t blk_change_no(const Block* b) { return get_u64le(raw(b) + BLK_OFF_CHANGE_NO); }
void blk_set_change_no(Block* b, uint64_t v) { put_u64le(raw(b) + BLK_OFF_CHANGE_NO, v); }
void blk_set_check_word(Block* b, uint16_t v) { put_u16le(raw(b) + BLK_OFF_CHECK, v); }

uint32_t blk_crc_of(const void* blk, int size) {
    const uint8_t* p = static_cast<const uint8_t*>(blk);
    uint32_t c = crc32c_update(0, p, BLK_OFF_CRC);
    return crc32c_update(c, p + BLK_HEADER_SIZE, size_t(size - BLK_HEADER_SIZE));
}

void blk_set_crc(void* data, int len) {
    uint8_t* p = static_cast<uint8_t*>(data);
    for (int at = 0; at + g_blk_size <= len; at += g_blk_size)
        put_u32le(p + at + BLK_OFF_CRC, blk_crc_of(p + at, g_blk_size));
}

bool blk_crc_ok(const void* blk, int size) {
    const uint8_t* p = static_cast<const uint8_t*>(blk);
    uint32_t stored = get_u32le(p + BLK_OFF_CRC);
    if (stored == blk_crc_of(blk, size)) return true;
    if (stored != 0) return false;
    // A zero CRC that does not match: only a block that was never written is all zero.
    for (int i = 0; i < size; i++)
        if (p[i] != 0) return false;
    return true;
}
int blk_type(const Block* b) { return raw(b)[BLK_OFF_TYPE] & 0x7F; }
void blk_set_type(Block* b, int type) { raw(b)[BLK_OFF_TYPE] = uint8_t((raw(b)[BLK_OFF_TYPE] & 0x80) | (type & 0x7F)); }
bool blk_backup_mark(const Block* b) { return (raw(b)[BLK_OFF_TYPE] & 0x80) != 0; }
void blk_set_backup_mark(Block* b, bool on) {
    raw(b)[BLK_OFF_TYPE] = uint8_t((raw(b)[BLK_OFF_TYPE] & 0x7F) | (on ? 0x80 : 0));
}
int blk_encry_id(const Block* b) { return raw(b)[BLK_OFF_ENCRY]; }
void blk_set_encry_id(Block* b, int id) { raw(b)[BLK_OFF_ENCRY] = uint8_t(id); }
int blk_free(const Block* b) { return get_u16le(raw(b) + BLK_OFF_FREE); }
int blk_slot_count(const Block* b) { return get_u16le(raw(b) + BLK_OFF_SLOTS); }
int blk_next(const Block* b) { return int16_t(get_u16le(raw(b) + BLK_OFF_NEXT)); }
void blk_set_next(Block* b, int next) { put_u16le(raw(b) + BLK_OFF_NEXT, uint16_t(int16_t(next))); }
uint32_t blk_slot(const Block* b, int n) { return get_entry(b, n); }

void blk_format(Block* b, int type, int encry_id, uint64_t change_no, bool chained) {
    memset(raw(b), 0, size_t(g_blk_size));
    set_free(b, g_blk_size - BLK_HEADER_SIZE);
    blk_set_type(b, type);
    blk_set_encry_id(b, encry_id);
    blk_set_change_no(b, change_no);
    if (chained) blk_set_next(b, -1);
}

int blk_insert_tup(Block* b, void* data, short len) {
    int e = data_end(b);
    room_for_insert(b, len);
    int k = blk_slot_count(b);
    memcpy(raw(b) + e, data, size_t(len));
    put_entry(b, k, uint32_t(len) << 16 | uint32_t(e));
    set_slots(b, k + 1);
    set_free(b, blk_free(b) - len - BLK_SLOT_SIZE);
    return k;
}

int blk_insert_nth_tup_i(Block* b, int n, void* data, int len) {
    int e = data_end(b);
    room_for_insert(b, len);
    int k = blk_slot_count(b);
    // A negative slot number would place the entry past the end of the block.
    if (n < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_NO, n, k);
    memcpy(raw(b) + e, data, size_t(len));
    uint32_t entry = uint32_t(len) << 16 | uint32_t(e);
    if (n < k) {
        // Entry i lives at B - 4(i + 1): moving entries n..K-1 one place up is one move
        // of the directory slice four bytes toward the block start.
        uint8_t* lo = raw(b) + g_blk_size - 4 * k;
        memmove(lo - 4, lo, size_t(4 * (k - n)));
        put_entry(b, n, entry);
    } else {
        put_entry(b, k, entry);
    }
    set_slots(b, k + 1);
    set_free(b, blk_free(b) - len - BLK_SLOT_SIZE);
    return k;
}

int blk_insert_ov_tup(Block* b, short n, void* data, short len) {
    int e = data_end(b);
    room_for_insert(b, len);
    int k = blk_slot_count(b);
    if (n < 0 || n > k) om_raise(ERR_LVL_SYSEX, ERR_ROW_NO, int(n), k);
    // Only a slot that holds no bytes (deleted, or empty) may be reused: overwriting a
    // live entry would orphan its tuple and leave the free count short of its bytes.
    if (n < k && slot_len(get_entry(b, n)) != 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_NO, int(n), k);
    memcpy(raw(b) + e, data, size_t(len));
    put_entry(b, n, ((uint32_t(len) << 16) + SLOT_OVERFLOW) | uint32_t(e));
    if (n == k) {
        set_slots(b, k + 1);
        set_free(b, blk_free(b) - len - BLK_SLOT_SIZE);
    } else {
        set_free(b, blk_free(b) - len);  // the slot is reused; no tuple bytes come back
    }
    return n;
}

int blk_replace_nth_tup(Block* b, int n, void* data, short len) {
    int k = blk_slot_count(b);
    if (n < 0 || n >= k) om_raise(ERR_LVL_SYSEX, ERR_ROW_NO, n, k - 1);
    int e = data_end(b);
    uint32_t entry = get_entry(b, n);
    int o = slot_off(entry), l = slot_len(entry);
    check_extent(o, l, e);
    if (len < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_SIZE, int(len), blk_free(b));
    // The new bytes come from outside the block: the moves below would shift or overlap
    // a source inside it, and the copy would store wrong bytes (README I1, I2).
    SV_ASSERT(static_cast<uint8_t*>(data) + len <= raw(b) || static_cast<uint8_t*>(data) >= raw(b) + g_blk_size);
    if (len <= l) {
        memcpy(raw(b) + o, data, size_t(len));  // the slot keeps length l
        return 1;
    }
    int g = len - l, f = blk_free(b);
    if (g > f) om_raise(ERR_LVL_SYSEX, ERR_ROW_SIZE, g, f);
    memmove(raw(b) + o + len, raw(b) + o + l, size_t(e - (o + l)));
    memcpy(raw(b) + o, data, size_t(len));
    put_entry(b, n, (entry & 0xFFFFu) | uint32_t(len) << 16);  // clears bit 31 too
    shift_offsets(b, k, n, o, g);
    set_free(b, f - g);
    return 1;
}

// Closes the gap of the tuple [o, o + l) and zeroes the bytes freed at the end.
static void close_gap(Block* b, int o, int l, int e) {
    memmove(raw(b) + o, raw(b) + o + l, size_t(e - (o + l)));
    memset(raw(b) + e - l, 0, size_t(l));
}

void blk_delete_nth_tup(Block* b, int n) {
    int k = blk_slot_count(b);
    if (n < 0 || n >= k) om_raise(ERR_LVL_SYSEX, ERR_ROW_NO, n, k - 1);
    int e = data_end(b);
    uint32_t entry = get_entry(b, n);
    int o = slot_off(entry), l = slot_len(entry);
    check_extent(o, l, e);
    close_gap(b, o, l, e);
    put_entry(b, n, uint32_t(o) | SLOT_DELETED);
    shift_offsets(b, k, n, o, -l);
    set_free(b, blk_free(b) + l);
}

void blk_delete_nth_tup_i(Block* b, int n) {
    int k = blk_slot_count(b);
    if (n < 0 || n >= k) om_raise(ERR_LVL_SYSEX, ERR_ROW_NO, n, k - 1);
    int e = data_end(b);
    uint32_t entry = get_entry(b, n);
    int o = slot_off(entry), l = slot_len(entry);
    check_extent(o, l, e);
    close_gap(b, o, l, e);
    // Entries n+1..K-1 move one place down: the directory slice moves four bytes
    // toward the block end, and the vacated entry (the old K-1) becomes zero.
    uint8_t* lo = raw(b) + g_blk_size - 4 * k;
    memmove(lo + 4, lo, size_t(4 * (k - 1 - n)));
    memset(lo, 0, 4);
    shift_offsets(b, k - 1, -1, o, -l);
    set_slots(b, k - 1);
    set_free(b, blk_free(b) + l + BLK_SLOT_SIZE);
}

int blk_check(const Block* b, char* why, int why_size) {
    int k = blk_slot_count(b), f = blk_free(b);
    int e = g_blk_size - 4 * k - f;
    if (e < BLK_HEADER_SIZE) {
        snprintf(why, size_t(why_size), "I1: slot count %d and free bytes %d leave no data area", k, f);
        return 1;
    }
    long sum = 0;
    for (int i = 0; i < k; i++) {
        uint32_t en = get_entry(b, i);
        int o = slot_off(en), l = slot_len(en);
        if ((en & SLOT_DELETED) && l != 0) {
            snprintf(why, size_t(why_size), "I2: deleted slot %d has length %d", i, l);
            return 2;
        }
        if (o < BLK_HEADER_SIZE || o + l > e) {
            snprintf(why, size_t(why_size), "I2: slot %d at offset %d length %d beyond data end %d", i, o, l, e);
            return 2;
        }
        sum += l;
    }
    if (f != g_blk_size - BLK_HEADER_SIZE - 4 * k - sum) {
        snprintf(why, size_t(why_size), "I3: free bytes %d, slots hold %ld bytes in %d slots", f, sum, k);
        return 3;
    }
    // The tuples lie back to back from byte 24: sorted by offset, each starts where the
    // previous one ends.
    std::vector<std::pair<int, int>> ext;
    for (int i = 0; i < k; i++) {
        uint32_t en = get_entry(b, i);
        if (slot_len(en) > 0) ext.emplace_back(slot_off(en), slot_len(en));
    }
    std::sort(ext.begin(), ext.end());
    int at = BLK_HEADER_SIZE;
    for (auto& x : ext) {
        if (x.first != at) {
            snprintf(why, size_t(why_size), "I1: tuple at offset %d, expected %d (gap or overlap)", x.first, at);
            return 1;
        }
        at += x.second;
    }
    for (int i = e; i < g_blk_size - 4 * k; i++) {
        if (raw(b)[i] != 0) {
            snprintf(why, size_t(why_size), "I4: free area byte at offset %d is not zero", i);
            return 4;
        }
    }
    if (why_size > 0) why[0] = 0;
    return 0;
}
