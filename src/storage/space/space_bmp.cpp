// space_bmp.cpp: space bitmaps of data and temporary spaces: formatting, counting,
// growth, handing chunks out round-robin and taking them back, redo items 0 to 4 and
// their appliers, and the check after recovery. A space's mutex is taken before any of
// its bitmap latches, and every bitmap change is made under an exclusive latch with its
// redo position set in the buffer (DESIGN-spaces.md "Tablespaces", I8-I10).
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "core/os/file_io.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "core/byte_order.h"
#include "storage/file/data_file.h"
#include "storage/space/space_int.h"
#include "storage/space/tablespace.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"

static uint64_t xlog_alloc_chunk(int space, uint64_t chg_no, int free_after, int byte_idx, uint8_t value);
static uint8_t* bmp_page(Buffer* buf);

namespace {

constexpr int64_t MB = 1048576;
constexpr int GROW_BELOW = 9;       // a space with fewer free chunks is grown first
constexpr int ALLOC_ROUNDS = 4096;  // bound on the choose-grow-search loop of one allocation

// An exclusive or shared bitmap latch released on every path.
struct BmpLatch {
    Buffer* buf;
    BmpLatch(Tablespace* ts, int blk, int mode, bool fresh = false) : buf(bmp_latch(ts, blk, mode, fresh)) {}
    ~BmpLatch() { bmp_release(buf); }
    uint8_t* page() const { return bmp_page(buf); }
};

int bytes_per_bmp() { return g_blk_size - BMP_OFF_BITS; }

// Bitmap blocks a space can have: the blocks of chunk 0.
int bmp_block_limit() { return space_cpb() < SPACE_BMP_BLOCKS ? space_cpb() : SPACE_BMP_BLOCKS; }

uint32_t page_units(const uint8_t* p) { return get_u32le(p + BMP_OFF_UNITS); }
uint32_t page_free(const uint8_t* p) { return get_u32le(p + BMP_OFF_FREE); }
void set_page_units(uint8_t* p, uint32_t v) { put_u32le(p + BMP_OFF_UNITS, v); }
void set_page_free(uint8_t* p, uint32_t v) { put_u32le(p + BMP_OFF_FREE, v); }
uint64_t page_chg(const uint8_t* p) { return get_u64le(p + BLK_OFF_CHANGE_NO); }
// Raises the block's change number by one; the new value.
uint64_t bump_chg(uint8_t* p) {
    uint64_t v = page_chg(p) + 1;
    put_u64le(p + BLK_OFF_CHANGE_NO, v);
    return v;
}

// Bitmap blocks in use: 0 to min(cpb, T / U + 1) - 1.
int bmp_blocks_in_use(int32_t total) {
    int n = total / bmp_units_per_blk() + 1;
    int cpb = space_cpb();
    if (n > cpb) n = cpb;
    if (n > SPACE_BMP_BLOCKS) n = SPACE_BMP_BLOCKS;
    return n;
}

// Free bits among the first units bits of a bitmap page.
int count_zero_bits(const uint8_t* bits, uint32_t units) {
    int zeros = 0;
    uint32_t whole = units / 8;
    for (uint32_t i = 0; i < whole; i++) zeros += 8 - __builtin_popcount(bits[i]);
    for (uint32_t b = 0; b < units % 8; b++)
        if (!(bits[whole] & (1u << b))) zeros++;
    return zeros;
}

// The space of an applier's item: null (nothing to do) when unknown or failed.
Tablespace* applier_space(uint32_t id) {
    if (id >= uint32_t(MAX_SPACE_NUM)) return nullptr;
    Tablespace* ts = all_spaces[id];
    return ts && !ts->media_err ? ts : nullptr;
}

uint64_t put_item(uint8_t* item, int len) { return reg_redo_item(item, uint16_t(len)); }

void item_head(uint8_t* item, int code) { put_u16le(item, uint16_t(code)); }

// Hands out the lowest free chunk of bitmap block i that lies in a whole byte; -1 when the
// block has none. The space's mutex is held.
int take_from_block(Tablespace* ts, int i) {
    SV_ASSERT(space_mutex_held(ts));  // S3: the counts change under the space's mutex
    BmpLatch l(ts, i, BUF_LATCH_X);
    uint8_t* p = l.page();
    uint8_t* bits = p + BMP_OFF_BITS;
    uint32_t whole = page_units(p) / 8;
    if (whole > uint32_t(bytes_per_bmp())) whole = uint32_t(bytes_per_bmp());
    for (uint32_t byte = 0; byte < whole; byte++) {
        if (bits[byte] == 0xFF) continue;
        int bit = __builtin_ctz(~uint32_t(bits[byte]));
        bits[byte] = uint8_t(bits[byte] | (1u << bit));
        uint32_t free_after = page_free(p) - 1;
        set_page_free(p, free_after);
        ts->bmp[i].free--;
        ts->free_chunks--;
        int byte_idx = i * bytes_per_bmp() + int(byte);
        if (ts->kind == SPACE_DATA) {
            uint64_t chg = bump_chg(p);
            bmp_set_xpos(l.buf, xlog_alloc_chunk(ts->id, chg, int(free_after), byte_idx, bits[byte]));
        }
        return bit + 8 * byte_idx;
    }
    return -1;
}

}  // namespace

// --- the bitmaps' one way into the buffer pool

Buffer* bmp_latch(Tablespace* ts, int blk, int mode, bool fresh) {
    // Bitmap blocks carry no slotted layout to verify.
    Buffer* b = fresh ? lock_space_buff(ts->id, blk, BUF_LATCH_X, BUF_NEW_BLK | BUF_NO_CHECK)
                      : lock_space_buff(ts->id, blk, mode, BUF_NO_CHECK);
    if (!b) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, int(ts->id), blk);
    return b;
}

// The page of a latched bitmap block.
static uint8_t* bmp_page(Buffer* buf) { return reinterpret_cast<uint8_t*>(buf->block); }

void bmp_set_xpos(Buffer* buf, uint64_t xpos) {
    // The change it records was made under the exclusive latch (asserted there), which
    // keeps the block from being written before its redo item (README S2).
    buff_changed(buf, xpos);
}

void bmp_release(Buffer* buf) {
    // Priority 0: bitmap blocks are touched by every allocation and stay cached longest.
    // No backup change mark: the bitmaps lie in the space's first chunk, which a system
    // backup copies whole.
    unlock_buff(buf, 0, false);
}

// --- redo items

// Redo items (the log's position, or 0 when nothing went to the log).
static uint64_t xlog_init_bmp_blk(int space, int blk, int units) {
    uint8_t item[XINIT_BMP_BLK_SIZE] = {};
    item_head(item, XC_INIT_BMP_BLK);
    put_u32le(item + 16, uint32_t(space));
    put_u32le(item + 20, uint32_t(blk));
    put_u32le(item + 24, uint32_t(units));
    return put_item(item, sizeof item);
}

static uint64_t xlog_alloc_chunk(int space, uint64_t chg_no, int free_after, int byte_idx, uint8_t value) {
    uint8_t item[XALLOC_CHUNK_SIZE] = {};
    item_head(item, XC_ALLOC_CHUNK);
    put_u64le(item + 8, chg_no);
    put_u32le(item + 16, uint32_t(space));
    put_u32le(item + 20, uint32_t(free_after));
    put_u32le(item + 24, uint32_t(byte_idx));
    item[28] = value;
    return put_item(item, sizeof item);
}

static uint64_t xlog_free_chunk(int space, uint64_t chg_no, int chunk, int free_after, int byte_idx, uint8_t value) {
    uint8_t item[XFREE_CHUNK_SIZE] = {};
    item_head(item, XC_FREE_CHUNK);
    put_u64le(item + 8, chg_no);
    put_u32le(item + 16, uint32_t(space));
    put_u32le(item + 20, uint32_t(chunk));
    put_u32le(item + 24, uint32_t(free_after));
    put_u32le(item + 28, uint32_t(byte_idx));
    item[32] = value;
    return put_item(item, sizeof item);
}

static uint64_t xlog_append_chunk(int space, uint64_t chg_no, int blk, int units, int free_cnt) {
    uint8_t item[XAPPEND_CHUNK_SIZE] = {};
    item_head(item, XC_APPEND_CHUNK);
    put_u64le(item + 8, chg_no);
    put_u32le(item + 16, uint32_t(space));
    put_u32le(item + 20, uint32_t(blk));
    put_u32le(item + 24, uint32_t(units));
    put_u32le(item + 28, uint32_t(free_cnt));
    return put_item(item, sizeof item);
}

static uint64_t xlog_append_space(int space, int kind, int64_t new_size) {
    uint8_t item[XAPPEND_SPACE_SIZE] = {};
    item_head(item, XC_APPEND_SPACE);
    put_u32le(item + 16, uint32_t(space));
    put_u32le(item + 20, uint32_t(kind));
    put_u64le(item + 24, uint64_t(new_size));
    return put_item(item, sizeof item);
}

// --- formatting, counting, growth

void init_data_tablespace(Tablespace* ts) { format_space_bitmaps(ts, false); }

void format_space_bitmaps(Tablespace* ts, bool files_zeroed) {
    int32_t total = count_space_chunks(ts);
    ts->free_chunks = total;
    const int U = bmp_units_per_blk();
    const bool logged = ts->kind != SPACE_TEMP;
    int cpb = space_cpb();
    int64_t left = total;
    for (int i = 0; i < cpb && i < SPACE_BMP_BLOCKS; i++) {
        int units = int(left < U ? left : U);
        left = left > U ? left - U : 0;
        if (i > 0 && units == 0) {
            // A bitmap block past the chunks in use must read as zero. A file just
            // filled with zero blocks already does, and leaving the block alone spares
            // a synchronous block write per block (a thousand per space at 8 MB chunks).
            ts->bmp[i].units = ts->bmp[i].free = 0;
            if (files_zeroed) continue;
            BmpLatch s(ts, i, BUF_LATCH_S);
            const uint8_t* p = s.page();
            bool zero = p[0] == 0 && memcmp(p, p + 1, size_t(g_blk_size) - 1) == 0;
            if (zero) continue;
        }
        BmpLatch l(ts, i, BUF_LATCH_X, true);
        uint8_t* p = l.page();
        memset(p, 0, size_t(g_blk_size));  // a cached block is not zero-filled by the pool
        set_page_units(p, uint32_t(units));
        set_page_free(p, uint32_t(units));
        ts->bmp[i].units = units;
        ts->bmp[i].free = units;
        if (logged) bmp_set_xpos(l.buf, xlog_init_bmp_blk(ts->id, i, units));
    }
    if (total < 1) return;
    // Chunk 0 holds the bitmaps themselves.
    BmpLatch l(ts, 0, BUF_LATCH_X);
    uint8_t* p = l.page();
    p[BMP_OFF_BITS] |= 1;
    set_page_free(p, page_free(p) - 1);
    ts->bmp[0].free--;
    ts->free_chunks--;
    if (logged) {
        uint64_t chg = bump_chg(p);
        bmp_set_xpos(l.buf, xlog_alloc_chunk(ts->id, chg, int(page_free(p)), 0, p[BMP_OFF_BITS]));
    }
}

void build_space_ctl(Tablespace* ts) {
    int32_t total = count_space_chunks(ts);
    if (!space_has_bitmaps(ts->kind)) {
        ts->free_chunks = 0;
        return;
    }
    int32_t free_sum = 0;
    int n = bmp_blocks_in_use(total);
    for (int i = 0; i < n; i++) {
        BmpLatch l(ts, i, BUF_LATCH_S);
        const uint8_t* p = l.page();
        ts->bmp[i].units = int32_t(page_units(p));
        ts->bmp[i].free = int32_t(page_free(p));
        free_sum += ts->bmp[i].free;
    }
    ts->free_chunks = free_sum;
}

void rebuild_space_bitmaps(Tablespace* ts) {
    // S3: the new size and the bitmaps built for it change together, under the space's
    // mutex, so no allocation sees the one without the other.
    SV_ASSERT(space_mutex_held(ts));
    int32_t old_total = ts->total_chunks;
    int32_t total = count_space_chunks(ts);
    if (!space_has_bitmaps(ts->kind)) return;
    const int U = bmp_units_per_blk();
    int last = total / U;
    int cpb = space_cpb();
    for (int i = old_total / U; i <= last && i < cpb && i < SPACE_BMP_BLOCKS; i++) {
        BmpLatch l(ts, i, BUF_LATCH_X);
        uint8_t* p = l.page();
        int units = i < last ? U : total % U;
        int diff = units - int(page_units(p));
        if (diff == 0) continue;
        uint32_t free_cnt = uint32_t(int(page_free(p)) + diff);
        set_page_units(p, uint32_t(units));
        set_page_free(p, free_cnt);
        uint64_t chg = bump_chg(p);
        bmp_set_xpos(l.buf, xlog_append_chunk(ts->id, chg, i, units, int(free_cnt)));
        ts->bmp[i].units = units;
        ts->bmp[i].free = int32_t(free_cnt);
        ts->free_chunks = ts->free_chunks + diff;  // the mutex orders the writers
    }
}

bool append_data_space(Tablespace* ts) {
    SV_ASSERT(space_mutex_held(ts));  // S3: growth rebuilds the bitmaps under the space's mutex
    DataFile* grow = nullptr;
    for (DataFile* f = ts->files; f && !grow; f = f->next)
        if (dfile_can_grow(f)) grow = f;
    if (!grow) {
        if (!g_auto_extend_dfile || ts->kind != SPACE_DATA) return false;
        DataFile* last = ts->files;
        while (last && last->next) last = last->next;
        if (!last || last->max_size < 1 || last->size != last->max_size) return false;
        char name[64];
        snprintf(name, sizeof name, "DATA%d_EXT%d.DBF", ts->kind_idx + 1, ts->file_num + 1);
        char* folder = mc_strdup(curr_mem(), g_data_dir);
        bool made = check_db_dir(folder);
        mc_free(folder);
        if (!made) om_raise(ERR_LVL_ERROR, ERR_CRE_DIR, g_data_dir);
        char* path = make_path_name(g_data_dir, name);
        if (check_path(path) == -1) {
            mc_free(path);
            return false;
        }
        if (_curr_thd && _curr_thd->err_level > 1) clear_error_slot();
        int64_t step = last->step >= 1 ? last->step : int64_t(g_def_step_size) * MB;
        int64_t size = last->step >= 1 ? last->step : int64_t(g_def_dfile_size) * MB;
        add_file_to_space(ts, path, size, last->size, step);
        mc_free(path);
        save_ctl_all();
        return true;
    }
    if (ts->kind == SPACE_TEMP && g_max_temp_size > 0 && grow->size / MB >= g_max_temp_size) {
        reg_sys_trace("SPACE", "append temp dataspace failed,temp dataspace %s size %ldM exceed %ldM", grow->path,
                      long(grow->size / MB), long(g_max_temp_size));
        return false;
    }
    if (append_data_file(grow, 0) <= 0) return false;
    (void)xlog_append_space(ts->id, ts->kind, grow->size);
    rebuild_space_bitmaps(ts);
    note_space_grown(ts);
    return true;
}

// --- chunks

int alloc_chunk(int type, int& space) {
    const bool temp = type & 1;
    Tablespace** list = temp ? temp_spaces : data_spaces;
    int* num = temp ? &temp_space_num : &data_space_num;
    int* cursor = temp ? &temp_alloc_no : &data_alloc_no;
    pthread_mutex_t* kind_lock = temp ? &temp_cata_lock : &data_cata_lock;
    const int want_kind = temp ? SPACE_TEMP : SPACE_DATA;
    const bool given = space >= 1;
    int limit = given ? 1 : *num;
    int failures = 0;
    bool grow_first = false;
    const int blocks = bmp_block_limit();

    for (int round = 0; round < ALLOC_ROUNDS; round++) {
        Tablespace* ts = nullptr;
        if (given) {
            if (space < MAX_SPACE_NUM) ts = all_spaces[space];
            if (!ts || ts->kind != want_kind || ts->media_err) return 0;
        } else {
            MutexGuard g(kind_lock);
            int n = *num;
            if (n == 0) return 0;
            for (int step = 0; step < n; step++) {
                *cursor = (*cursor + 1) % n;
                ts = list[*cursor];
                if (ts && !ts->media_err) break;
            }
            if (!ts) return 0;
        }

        int chunk = -1;
        {
            MutexGuard m(&ts->mutex);
            if (grow_first || ts->free_chunks < GROW_BELOW) {
                if (!append_data_space(ts)) {
                    if (++failures > limit) return 0;
                    continue;
                }
            }
            for (int i = 0; i < blocks && chunk < 0; i++) {
                if (ts->bmp[i].free <= 0) continue;
                chunk = take_from_block(ts, i);
            }
            grow_first = true;
        }
        if (chunk >= 0) {
            space = ts->id;
            return chunk;
        }
    }
    return 0;
}

bool is_used_unit(Tablespace* ts, int chunk) {
    if (chunk < 0) return false;
    int byte_idx = chunk / 8;
    int blk = byte_idx / bytes_per_bmp();
    if (blk >= bmp_block_limit()) return false;  // past the bitmaps: never handed out
    BmpLatch l(ts, blk, BUF_LATCH_S);
    return l.page()[BMP_OFF_BITS + byte_idx % bytes_per_bmp()] & (1u << (chunk % 8));
}

void free_chunk(int space, int chunk) {
    if (space < 1 || space >= MAX_SPACE_NUM) return;
    Tablespace* ts = all_spaces[space];
    if (!ts || !space_has_bitmaps(ts->kind)) return;
    // Chunk 0 holds the bitmaps; a chunk past the space was never handed out.
    if (chunk < 1 || chunk >= ts->total_chunks || !is_used_unit(ts, chunk)) {
        reg_sys_trace("BmpErr", "free unit %d of space %d not in use, ignored.", chunk, space);
        return;
    }
    int cpb = space_cpb();
    for (int b = 0; b < cpb; b++) yield_buff(space, chunk * cpb + b);

    MutexGuard m(&ts->mutex);
    int byte_idx = chunk / 8;
    int blk = byte_idx / bytes_per_bmp();
    BmpLatch l(ts, blk, BUF_LATCH_X);
    uint8_t* p = l.page();
    uint8_t* byte = p + BMP_OFF_BITS + byte_idx % bytes_per_bmp();
    // Tested again under the latch: two frees of one chunk may race to this point.
    if (!(*byte & (1u << (chunk % 8)))) {
        reg_sys_trace("BmpErr", "free unit %d of space %d not in use, ignored.", chunk, space);
        return;
    }
    *byte = uint8_t(*byte & ~(1u << (chunk % 8)));
    uint32_t free_after = page_free(p) + 1;
    set_page_free(p, free_after);
    ts->bmp[blk].free++;
    ts->free_chunks++;
    if (ts->kind == SPACE_DATA) {
        uint64_t chg = bump_chg(p);
        bmp_set_xpos(l.buf, xlog_free_chunk(space, chg, chunk, int(free_after), byte_idx, *byte));
    }
}

// --- check after recovery

static void check_space_bitmaps(Tablespace* ts) {
    int32_t total = count_space_chunks(ts);
    const int U = bmp_units_per_blk();
    int n = bmp_blocks_in_use(total);
    int64_t left = total;
    int32_t free_sum = 0;
    for (int i = 0; i < n; i++) {
        BmpLatch l(ts, i, BUF_LATCH_X);
        uint8_t* p = l.page();
        uint32_t expect = uint32_t(left < U ? left : U);
        if (page_units(p) != expect) {
            reg_sys_trace("BmpErr", "Bitmap block %d unitnumber %d error,must be %d.", i, int(page_units(p)),
                          int(expect));
            set_page_units(p, expect);
        }
        int zeros = count_zero_bits(p + BMP_OFF_BITS, expect);
        if (int(page_free(p)) != zeros) {
            reg_sys_trace("BmpErr", "Bitmap block %d free unitnumber %d error,must be %d.", i, int(page_free(p)),
                          zeros);
            set_page_free(p, uint32_t(zeros));
        }
        ts->bmp[i].units = int32_t(expect);
        ts->bmp[i].free = zeros;
        free_sum += zeros;
        left = left > U ? left - U : 0;
    }
    ts->free_chunks = free_sum;
}

void check_all_spaces() {
    for (int i = 0; i < all_space_num && i < MAX_SPACE_NUM; i++) {
        Tablespace* ts = all_spaces[i];
        if (ts && !ts->media_err && space_has_bitmaps(ts->kind)) {
            MutexGuard m(&ts->mutex);
            check_space_bitmaps(ts);
        }
    }
}

// --- appliers (roll-forward)

int redo_init_bmp_blk(const void* item_v) {
    const uint8_t* item = static_cast<const uint8_t*>(item_v);
    Tablespace* ts = applier_space(get_u32le(item + 16));
    if (!ts) return 1;
    uint32_t blk = get_u32le(item + 20);
    if (blk >= uint32_t(bmp_block_limit())) return 0;
    uint32_t units = get_u32le(item + 24);
    BmpLatch l(ts, int(blk), BUF_LATCH_X);
    uint8_t* p = l.page();
    memset(p, 0, size_t(g_blk_size));
    set_page_units(p, units);
    set_page_free(p, units);
    ts->bmp[blk].units = int32_t(units);
    ts->bmp[blk].free = int32_t(units);
    return 1;
}

namespace {

// Items 1 and 2 set the logged free count and byte on an older block.
int apply_chunk_byte(uint32_t space, uint64_t chg, uint32_t free_cnt, uint32_t byte_idx, uint8_t value) {
    Tablespace* ts = applier_space(space);
    if (!ts) return 1;
    uint32_t blk = byte_idx / uint32_t(bytes_per_bmp());
    if (blk >= uint32_t(bmp_block_limit())) return 0;
    BmpLatch l(ts, int(blk), BUF_LATCH_X);
    uint8_t* p = l.page();
    if (page_chg(p) < chg) {
        set_page_free(p, free_cnt);
        p[BMP_OFF_BITS + byte_idx % uint32_t(bytes_per_bmp())] = value;
        // The block takes the item's change number, as the live change gave it: a change
        // made after recovery then numbers past every replayed one, so a later replay can
        // never apply an older item over it.
        put_u64le(p + BLK_OFF_CHANGE_NO, chg);
        ts->bmp[blk].free = int32_t(free_cnt);
    }
    return 1;
}

}  // namespace

int redo_alloc_chunk(const void* item_v) {
    const uint8_t* item = static_cast<const uint8_t*>(item_v);
    return apply_chunk_byte(get_u32le(item + 16), get_u64le(item + 8), get_u32le(item + 20), get_u32le(item + 24),
                            item[28]);
}

int redo_free_chunk(const void* item_v) {
    const uint8_t* item = static_cast<const uint8_t*>(item_v);
    return apply_chunk_byte(get_u32le(item + 16), get_u64le(item + 8), get_u32le(item + 24), get_u32le(item + 28),
                            item[32]);
}

int redo_append_chunk(const void* item_v) {
    const uint8_t* item = static_cast<const uint8_t*>(item_v);
    Tablespace* ts = applier_space(get_u32le(item + 16));
    if (!ts) return 1;
    uint32_t blk = get_u32le(item + 20);
    if (blk >= uint32_t(bmp_block_limit())) return 0;
    BmpLatch l(ts, int(blk), BUF_LATCH_X);
    uint8_t* p = l.page();
    if (page_chg(p) < get_u64le(item + 8)) {
        set_page_units(p, get_u32le(item + 24));
        set_page_free(p, get_u32le(item + 28));
        put_u64le(p + BLK_OFF_CHANGE_NO, get_u64le(item + 8));
        ts->bmp[blk].units = int32_t(get_u32le(item + 24));
        ts->bmp[blk].free = int32_t(get_u32le(item + 28));
    }
    return 1;
}

int redo_append_space(const void* item_v) {
    const uint8_t* item = static_cast<const uint8_t*>(item_v);
    Tablespace* ts = applier_space(get_u32le(item + 16));
    if (!ts || ts->kind == SPACE_TEMP) return 1;
    int64_t size = int64_t(get_u64le(item + 24));
    for (DataFile* f = ts->files; f; f = f->next) {
        if (!dfile_can_grow(f)) continue;
        bool grown = f->size >= size || om_append_file(f->fd, size) == 0;
        struct stat st;
        if (file_ops->fstat(f->fd, &st) == 0) __atomic_store_n(&f->size, int64_t(st.st_size), __ATOMIC_RELAXED);
        f->blk_num = f->size / g_blk_size;
        // The replayed growth counts only when it is whole and on disk.
        return sync_data_file(f) && grown ? 1 : 0;
    }
    return 0;
}
