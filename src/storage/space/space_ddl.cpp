// space_ddl.cpp: creating tablespaces, adding files and changing the last file's limits,
// opening every space at start and closing them for a restore. Every change ends with
// save_ctl_all; a failed create leaves no file and no record behind; bitmaps are rebuilt
// under the space's mutex (DESIGN-spaces.md "Tablespaces", I9).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "core/os/file_io.h"
#include "core/base/cluster_facts.h"
#include "core/console/exit.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/console/xmsg.h"
#include "core/containers/list.h"
#include "storage/buffer/buffer.h"
#include "storage/file/data_file.h"
#include "storage/file/dblwr.h"
#include "storage/space/space_int.h"
#include "storage/space/tablespace.h"
#include "txn/lock/lock.h"

namespace {

constexpr int64_t MB = 1048576;
constexpr uint32_t NODE_DATA_BIT = 1u << 2;  // the node holds data spaces and undo spaces

// Tablespaces are made one at a time on a node: under this name lock of the node's lock
// table, exclusive, held by the creating transaction to its end.
uint64_t space_catalog_lock_id() { return lock_res_id(0, lock_name_key(TABLESPACE_CATALOG_NAME)); }

// A creation that fails lets the name lock go at once, unless its transaction held it
// before (an earlier creation of the same transaction keeps it to the end).
struct SpaceCatalogLock {
    bool taken_now = lock(space_catalog_lock_id(), LOCK_X, -1) != LOCK_HELD;
    bool done = false;
    ~SpaceCatalogLock() {
        if (!done && taken_now) unlock(space_catalog_lock_id(), LOCK_X);
    }
};

void print(const char* text) {
    printf("%s", get_xmsg(text));
    fflush(stdout);
}

void clear_pending_error() {
    if (_curr_thd && _curr_thd->err_level > 1) clear_error_slot();
}

bool os_path_of(const char* db_path, std::string* out) {
    char* os = db_path_to_os_path(db_path);
    if (!os) return false;
    *out = os;
    mc_free(os);
    return true;
}

void remove_db_file(const char* db_path) {
    std::string os;
    if (os_path_of(db_path, &os)) file_ops->unlink(os.c_str());
}

// Removes a half-made space: its record (never entered) or the files it made.
struct CreateUndo {
    List* files;  // TFile*; the files of the list that were made
    int made = 0;
    Tablespace* ts = nullptr;  // the record, while it is not entered
    bool entered = false;
    bool done = false;
    ~CreateUndo() {
        if (done) return;
        if (entered) {
            // The formatted bitmap blocks must not be written to files about to go.
            for (int b = 0; b < space_cpb(); b++) yield_buff(ts->id, b);
            // Take it out of the tables again.
            MutexGuard g(&space_cata_lock);
            all_spaces[ts->id] = nullptr;
            if (all_space_num == ts->id + 1) all_space_num = ts->id;
            if (ts->kind == SPACE_DATA) data_spaces[--data_space_num] = nullptr;
            else if (ts->kind == SPACE_TEMP) temp_spaces[--temp_space_num] = nullptr;
            else if (ts->kind == SPACE_UNDO) undo_spaces[--undo_space_num] = nullptr;
            else if (ts->kind == SPACE_SYSTEM) sys_space = nullptr, sys_space_id = 0;
            else if (ts->kind == SPACE_UNDO_SYS) undo_sys_space = nullptr;
        }
        free_space_record(ts);
        int i = 0;
        foreach (cell, files) {
            if (i++ >= made) break;
            remove_db_file(static_cast<TFile*>(lfirst(cell))->path);
        }
    }
};

void check_file_list(List* files) {
    foreach (cell, files) {
        auto* f = static_cast<TFile*>(lfirst(cell));
        bool last = lnext(cell) == nullptr;
        bool can_grow = f->max_size < 1 || f->size < f->max_size;
        if (can_grow && !last) om_raise(ERR_LVL_ERROR, ERR_LAST_FILE, f->path);
        if (last && f->max_size == -1) continue;
        // A maximum below 1 means none; only a real limit can be exceeded.
        if (f->max_size >= 1 && f->size != -1 && f->size > f->max_size)
            om_raise(ERR_LVL_ERROR, ERR_FILE_MAX_BELOW_INIT, f->path);
    }
}

void check_kind_limit(int kind) {
    if (kind == SPACE_DATA && data_space_num >= MAX_DATA_SPACES) om_raise(ERR_LVL_ERROR, ERR_TOO_MANY_DATA_SPACES);
    if (kind == SPACE_TEMP && temp_space_num >= MAX_TEMP_SPACES) om_raise(ERR_LVL_ERROR, ERR_TOO_MANY_TEMP_SPACES);
    if (kind == SPACE_UNDO && undo_space_num >= MAX_UNDO_SPACES) om_raise(ERR_LVL_ERROR, ERR_TOO_MANY_ROLLBACK_SPACES);
}

Tablespace* new_record(const char* name, int kind) {
    auto* ts = static_cast<Tablespace*>(mc_alloc0(cata_mem, sizeof(Tablespace)));
    ts->kind = kind;
    ts->name = mc_strdup(cata_mem, name);
    pthread_mutex_init(&ts->mutex, nullptr);
    return ts;
}

void link_last(Tablespace* ts, DataFile* f) {
    DataFile** at = &ts->files;
    while (*at) at = &(*at)->next;
    *at = f;
    f->next = nullptr;
    ts->file_num++;
}

// Stops the start: a single node ends with status 3 (an orderly stop the watchdog keeps).
[[noreturn]] void start_failed(const char* console, const char* event, const char* a, const char* b) {
    printf(get_xmsg(console), a, b);
    printf("\r\n");
    fflush(stdout);
    reg_sys_event("SYS_START_ERR", "SYSTEM", nullptr, event, a, b);
    sys_exit(EXIT_ORDERLY);
}

void free_loaded_files(List* files) {
    foreach (cell, files) {
        auto* f = static_cast<DataFile*>(lfirst(cell));
        if (!f) continue;
        mc_free(f->path);
        mc_free(f);
    }
    freeList(files);
}

}  // namespace

char* gsys_path(int g) {
    size_t n = strlen(g_cata_dir);
    bool sep = n > 0 && (g_cata_dir[n - 1] == '/' || g_cata_dir[n - 1] == '\\');
    char name[64];
    snprintf(name, sizeof name, sep ? "GSYS%d.SYS" : "/GSYS%d.SYS", g);
    std::string p = std::string(g_cata_dir) + name;
    return mc_strdup(curr_mem(), p.c_str());
}

int gsys_group_num() { return master_grp_num > 0 ? master_grp_num : 1; }

bool serves_group(int g) {
    if (!(my_node_bits() & NODE_STORE_SERVER) || g < 1 || g > gsys_group_num() || g > CLU_MAX_NODES) return false;
    const MasterPair& p = masters[g - 1];
    return p.master == my_node_id || (p.backup != 0 && p.backup == my_node_id);
}

void add_file_to_space(Tablespace* ts, const char* path, int64_t size, int64_t max, int64_t step) {
    std::string os;
    if (!os_path_of(path, &os)) om_raise(ERR_LVL_ERROR, ERR_PATH);
    struct stat st;
    if (file_ops->lstat(os.c_str(), &st) == 0) om_raise(ERR_LVL_ERROR, ERR_FILE_EXIST, path);
    int fd = file_ops->open(
        os.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOATIME | O_CLOEXEC | g_datafile_flag, DATA_FILE_MODE);
    if (fd <= 0) {
        int err = errno;
        if (fd == 0) file_ops->close(fd);
        om_raise(ERR_LVL_ERROR, err == EEXIST ? ERR_FILE_EXIST : ERR_CRE_FILE, path);
    }
    if (file_ops->ftruncate(fd, off_t(size)) != 0) {
        file_ops->close(fd);
        file_ops->unlink(os.c_str());
        om_raise(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
    file_ops->close(fd);
    char* p = mc_strdup(curr_mem(), path);
    DataFile* f = open_data_file(p, max < 0 ? -1 : max, step, space_file_flags(ts->kind));
    mc_free(p);
    if (!f) {
        file_ops->unlink(os.c_str());
        om_raise(ERR_LVL_ERROR, ERR_CRE_FILE, path);
    }
    link_last(ts, f);
    rebuild_space_bitmaps(ts);
}

Tablespace* create_tablespace(const char* name, List* files, int kind) {
    if (all_space_num > 1022) om_raise(ERR_LVL_ERROR, ERR_TOO_MANY_TABLESPACES);
    check_file_list(files);
    SpaceCatalogLock name_lock;
    if (find_tablespace(name)) om_raise(ERR_LVL_ERROR, ERR_SPACE_EXIST);
    check_kind_limit(kind);

    CreateUndo undo{files};
    undo.made = create_data_files(files);
    if (undo.made == 0) om_raise(ERR_LVL_ERROR, ERR_CRE_FILE);

    undo.ts = new_record(name, kind);
    Tablespace* ts = undo.ts;
    foreach (cell, files) {
        auto* tf = static_cast<TFile*>(lfirst(cell));
        DataFile* f = open_data_file(tf->path, tf->max_size < 0 ? -1 : tf->max_size, tf->step, space_file_flags(kind));
        // A file made a moment ago that cannot be opened fails the whole creation.
        if (!f) om_raise(ERR_LVL_ERROR, ERR_CRE_FILE, tf->path);
        link_last(ts, f);
    }
    enter_space(ts, true);
    undo.entered = true;
    if (space_has_bitmaps(kind)) format_space_bitmaps(ts, true);
    else build_space_ctl(ts);
    save_ctl_all();
    undo.done = true;
    name_lock.done = true;
    reg_sys_event("SYS_START", "SYSTEM", nullptr, "tablespace(%d,%s) inited.", int(ts->id), ts->name);
    return ts;
}

bool add_space_file(const char* name, TFile* want) {
    clear_pending_error();
    Tablespace* ts = find_tablespace(name);
    if (!ts) om_raise(ERR_LVL_ERROR, ERR_SPACE_NO_EXIST, name);
    {
        MutexGuard m(&ts->mutex);
        DataFile* last = ts->files;
        while (last && last->next) last = last->next;
        if (last && !(last->max_size >= 1 && last->size >= last->max_size))
            om_raise(ERR_LVL_ERROR, ERR_LAST_FILE, last->path);
        int64_t step = want->step < 1 ? int64_t(g_def_step_size) * MB : want->step;
        int64_t size = want->size < 1 ? int64_t(g_def_dfile_size) * MB : want->size;
        add_file_to_space(ts, want->path, size, want->max_size, step);
    }
    save_ctl_all();
    return true;
}

bool chg_space_file_attr(const char* name, TFile* want) {
    clear_pending_error();
    Tablespace* ts = find_tablespace(name);
    if (!ts) om_raise(ERR_LVL_ERROR, ERR_SPACE_NO_EXIST, name);
    bool grown = true;
    {
        MutexGuard m(&ts->mutex);
        DataFile* f = ts->files;
        while (f && !space_same_name(f->path, want->path)) f = f->next;
        if (!f) om_raise(ERR_LVL_ERROR, ERR_DFILE_NOT_EXIST, name, want->path);
        if (f->next) om_raise(ERR_LVL_ERROR, ERR_MODI_FILE_SIZE, f->path);
        grown = chg_data_file_attr(f, want);
        // Under the mutex: an allocation must never see the new size with the old bitmaps
        // (also after a growth cut short: the file may hold more whole chunks than before).
        rebuild_space_bitmaps(ts);
    }
    save_ctl_all();
    if (!grown) om_raise(ERR_LVL_ERROR, ERR_DISK_SPACE);
    return true;
}

// --- start, restore

void open_all_tablespace() {
    print("open all tablespaces...");
    const bool cluster = max_node_num > 1;
    // Each space's torn blocks are put back from the double-write area as it opens,
    // before anything reads a block of it.
    dw_load();
    for (int g = 1; g <= gsys_group_num(); g++) {
        if (!serves_group(g) || all_spaces[g]) continue;
        char* path = gsys_path(g);
        int64_t step = g_chunk_size > 8 * MB ? g_chunk_size : 8 * MB;
        DataFile* f = open_data_file(path, -1, step, space_file_flags(SPACE_GSYS));
        if (!f) start_failed("open tablespace(%s) file(%s) failed", "open tablespace(%s) file %s failed", "GSYS", path);
        mc_free(path);
        Tablespace* ts = new_record("GSYS", SPACE_GSYS);
        ts->id = uint16_t(g);
        link_last(ts, f);
        enter_space(ts, false);
        (void)dw_repair_space(ts->id);
        build_space_ctl(ts);
    }

    ctl_seek_space_info();
    int id = 0, kind = 0;
    char* name = nullptr;
    List* files = nullptr;
    while (load_space_info(id, kind, name, files)) {
        std::string nm = name ? name : "";
        mc_free(name);
        if (id < 0) {
            // A single node stops at every start from now on (the block's repair on disk
            // does not clear the mark): the way back is a system restore (README).
            printf(get_xmsg("tablespace %s marked media error"), nm.c_str());
            printf("\r\n");
            if (!cluster) printf("%s\r\n", get_xmsg("restore the instance from a system backup to recover"));
            reg_sys_event("SYS_START_ERR", "SYSTEM", nullptr, "tablespace %s marked media error", nm.c_str());
            free_loaded_files(files);
            if (!cluster) sys_exit(EXIT_ORDERLY);
            continue;
        }
        if (id >= MAX_SPACE_NUM || all_spaces[id]) {
            free_loaded_files(files);
            continue;
        }
        Tablespace* ts = new_record(nm.c_str(), kind);
        ts->id = uint16_t(id);
        bool ok = true;
        std::string bad;
        // A data file shorter than the control file says lost blocks the space has handed
        // out (a copy cut short, a truncation): reading them later would find no block and
        // retry, so the start refuses it as it refuses a missing file. Every growth is
        // recorded (note_space_grown), so a file cut back to an earlier size is caught too.
        // Temporary and undo spaces are cut back at start and after recovery, before the
        // control file is saved.
        const bool sized = space_size_recorded(kind);
        const char* console = "open tablespace(%s) file(%s) failed";
        const char* event = "open tablespace(%s) file %s failed";
        foreach (cell, files) {
            auto* saved = static_cast<DataFile*>(lfirst(cell));
            DataFile* f = open_data_file(saved->path, saved->max_size, saved->step, space_file_flags(kind));
            if (f && sized && f->size < saved->size) {
                close_data_file(f);
                f = nullptr;
                console = "tablespace(%s) file(%s) is shorter than its recorded size";
                event = console;
            }
            if (!f) {
                bad = saved->path;
                ok = false;
                break;
            }
            link_last(ts, f);
        }
        free_loaded_files(files);
        if (!ok) {
            if (!cluster) start_failed(console, event, nm.c_str(), bad.c_str());
            printf(get_xmsg(console), nm.c_str(), bad.c_str());
            printf("\r\n");
            reg_sys_event("SYS_START_ERR", "SYSTEM", nullptr, event, nm.c_str(), bad.c_str());
            free_space_record(ts);
            continue;
        }
        enter_space(ts, false);
        (void)dw_repair_space(ts->id);
        if (kind == SPACE_TEMP) {
            // Temporary spaces start empty at every start, an unlimited file at its default size.
            DataFile* last = ts->files;
            while (last && last->next) last = last->next;
            if (last && last->max_size == -1 && last->size != int64_t(g_def_temp_size) * MB)
                (void)trunc_data_file(last, g_def_temp_size);  // a size it keeps is still whole chunks
            init_data_tablespace(ts);
        } else {
            build_space_ctl(ts);
        }
    }

    if (my_node_bits() & NODE_DATA_BIT) {
        if (data_space_num == 0) {
            print("open data space failed\r\n");
            reg_sys_event("SYS_START_ERR", "SYSTEM", nullptr, "Open data space failed");
            sys_exit(EXIT_ORDERLY);
        }
        if (undo_space_num == 0) {
            print("open undo data space failed\r\n");
            reg_sys_event("SYS_START_ERR", "SYSTEM", nullptr, "Open undo data space failed");
            sys_exit(EXIT_ORDERLY);
        }
    }
    (void)dw_start();
    print("ok.\r\n");
}

void close_all_space() {
    flush_all_buffs();
    dw_stop();
    {
        MutexGuard g(&space_cata_lock);
        for (int i = 0; i < MAX_SPACE_NUM; i++) {
            if (!all_spaces[i]) continue;
            free_space_record(all_spaces[i]);
            all_spaces[i] = nullptr;
        }
        all_space_num = 0;
    }
    sys_space = nullptr;
    sys_space_id = 0;
    undo_sys_space = nullptr;
    {
        MutexGuard g(&data_cata_lock);
        memset(data_spaces, 0, sizeof data_spaces);
        data_space_num = 0;
        data_alloc_no = 0;
    }
    {
        MutexGuard g(&temp_cata_lock);
        memset(temp_spaces, 0, sizeof temp_spaces);
        temp_space_num = 0;
        temp_alloc_no = 0;
    }
    {
        MutexGuard g(&undo_cata_lock);
        memset(undo_spaces, 0, sizeof undo_spaces);
        undo_space_num = 0;
    }
}

int get_tablespace_id(const char* path) {
    ctl_seek_space_info();
    int id = 0, kind = 0, found = -1;
    char* name = nullptr;
    List* files = nullptr;
    while (load_space_info(id, kind, name, files)) {
        mc_free(name);
        if (found < 0 && id >= 0) {
            foreach (cell, files) {
                auto* f = static_cast<DataFile*>(lfirst(cell));
                if (f && f->path && strcmp(f->path, path) == 0) {
                    found = id;
                    break;
                }
            }
        }
        free_loaded_files(files);
        files = nullptr;
    }
    return found;
}
