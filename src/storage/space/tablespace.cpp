// tablespace.cpp: the node's table of tablespaces and kind lists, block addressing and
// block I/O for the buffer pool, chunk counting, lookups, and the small growth and sync
// services. Block I/O takes no lock: files are only ever added at the end of a space's
// list and a full transfer is the only success (DESIGN-spaces.md "Tablespaces", I7).
#include "storage/space/tablespace.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/os/file_io.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/utils.h"
#include "core/byte_order.h"
#include "storage/block/block.h"
#include "storage/file/ctl_file.h"
#include "storage/file/dblwr.h"
#include "storage/buffer/buffer.h"
#include "storage/file/data_file.h"
#include "storage/space/space_int.h"

namespace {

constexpr int64_t MB = 1048576;

// ASCII case folding only: catalog names compare the same in every locale.
bool same_name_ascii(const char* a, const char* b) {
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
        if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

}  // namespace

int bmp_units_per_blk() { return 8 * (g_blk_size - BMP_OFF_BITS); }

// A file that cannot grow any more: a positive maximum its size has reached.
static bool dfile_is_full(const DataFile* f) { return f->max_size >= 1 && f->size >= f->max_size; }

bool dfile_can_grow(const DataFile* f) { return !dfile_is_full(f); }

bool space_mutex_held(Tablespace* ts) { return mutex_held(&ts->mutex); }

int32_t count_space_chunks(Tablespace* ts) {
    int64_t bytes = 0;
    bool all_full = true;  // every file before the current one is full
    for (DataFile* f = ts->files; f; f = f->next) {
        if (f != ts->files && !all_full) break;
        f->blk_num = f->size / g_blk_size;
        bytes += f->blk_num * g_blk_size;
        all_full = all_full && dfile_is_full(f);
    }
    ts->total_chunks = int32_t(bytes / g_chunk_size);
    return ts->total_chunks;
}

int space_file_flags(int kind) {
    int flags = g_datafile_flag;
    if ((kind == SPACE_GSYS || kind == SPACE_SYSTEM) && g_cata_write_through == 2) flags |= O_DSYNC;
    return flags;
}

void init_space_mgr() {
    pthread_mutex_init(&space_cata_lock, nullptr);
    pthread_mutex_init(&data_cata_lock, nullptr);
    pthread_mutex_init(&temp_cata_lock, nullptr);
    pthread_mutex_init(&undo_cata_lock, nullptr);
}

void enter_space(Tablespace* ts, bool take_id) {
    {
        MutexGuard g(&space_cata_lock);
        if (ts->kind == SPACE_UNDO_SYS) ts->id = uint16_t(undo_sys_id);
        else if (take_id) ts->id = uint16_t(all_space_num);
        all_spaces[ts->id] = ts;
        if (ts->id + 1 > all_space_num) all_space_num = ts->id + 1;
    }
    switch (ts->kind) {
    case SPACE_SYSTEM:
        sys_space = ts;
        sys_space_id = ts->id;
        break;
    case SPACE_DATA: {
        MutexGuard g(&data_cata_lock);
        ts->kind_idx = uint16_t(data_space_num);
        ts->seq_no = int16_t(data_space_num);
        data_spaces[data_space_num++] = ts;
        break;
    }
    case SPACE_UNDO: {
        MutexGuard g(&undo_cata_lock);
        ts->kind_idx = uint16_t(undo_space_num);
        undo_spaces[undo_space_num++] = ts;
        break;
    }
    case SPACE_TEMP: {
        MutexGuard g(&temp_cata_lock);
        ts->kind_idx = uint16_t(temp_space_num);
        ts->seq_no = int16_t(temp_space_num);
        temp_spaces[temp_space_num++] = ts;
        break;
    }
    case SPACE_UNDO_SYS:
        undo_sys_space = ts;
        undo_sys_id = ts->id;
        break;
    default: break;
    }
}

void free_space_record(Tablespace* ts) {
    if (!ts) return;
    for (DataFile* f = ts->files; f;) {
        DataFile* next = f->next;
        close_data_file(f);
        f = next;
    }
    pthread_mutex_destroy(&ts->mutex);
    mc_free(ts->name);
    mc_free(ts);
}

bool space_same_name(const char* a, const char* b) {
    return g_cata_case_sensitive ? strcmp(a, b) == 0 : same_name_ascii(a, b);
}

Tablespace* find_tablespace(const char* name) {
    if (!name) return nullptr;
    MutexGuard g(&space_cata_lock);
    for (int i = 0; i < all_space_num && i < MAX_SPACE_NUM; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts || !ts->name) continue;
        if (space_same_name(ts->name, name)) return ts;
    }
    return nullptr;
}

void yield_all_buffs() {
    for (int i = 0; i < all_space_num && i < MAX_SPACE_NUM; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts) continue;
        int64_t blocks = 0;
        for (DataFile* f = ts->files; f; f = f->next) blocks += f->blk_num;
        for (int64_t b = 0; b < blocks; b++) yield_buff(ts->id, int(b));
    }
}

void note_space_grown(const Tablespace* ts) {
    if (!space_size_recorded(ts->kind)) return;
    try {
        save_ctl_all();
    } catch (const OMEx& e) {
        // The growth stands; the control file keeps the smaller size, which a start
        // accepts (only a file shorter than recorded is refused). The next save records it.
        reg_sys_trace("SPACE", "tablespace %s grown, control file not saved (error %d)", ts->name, e.number);
        clear_error_slot();
    }
}

bool append_sys_space(Tablespace* ts) {
    DataFile* f = ts->files;
    while (f && !(f->max_size <= 0 || f->size < f->max_size)) f = f->next;
    if (!f || append_data_file(f, 0) <= 0) return false;
    build_space_ctl(ts);
    note_space_grown(ts);
    return true;
}

bool trunc_undo_space(Tablespace* ts, int mb) {
    DataFile* f = ts->files;
    if (!f) return false;
    int64_t want_blks = int64_t(mb) * MB / g_blk_size;
    if (want_blks != f->blk_num) {
        if (want_blks < f->blk_num) trunc_data_file(f, mb);
        else (void)append_data_file(f, mb);
    }
    f->blk_num = f->size / g_blk_size;
    ts->total_chunks = int32_t(f->size / g_chunk_size);
    return f->size / MB == mb;
}
