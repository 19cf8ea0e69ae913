// ctl_file.cpp: reading and writing the control file. The file stays open in ctl_hfile
// for the life of the server. Every save writes the whole image to SARVIK.CTL.NEW, syncs
// it, renames it over SARVIK.CTL and syncs the folder, so a crash at any moment leaves the
// old file or the new one whole (storage/space/DESIGN-spaces.md "Control file and mount table", format_ctl.md).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "core/os_clock.h"
#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/os/file_io.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/settings/setup.h"
#include "core/containers/list.h"
#include "storage/file/data_file.h"
#include "storage/file/space_table.h"
#include "txn/storage_seam.h"

int ctl_hfile = -1;

namespace {

std::vector<uint8_t> space_list;  // the list read by ctl_seek_space_info
int space_pos = 0;
// The list bytes (after the header) of the file last read or saved: what a header-only
// save writes again. Guarded by ctl_op_lock.
std::vector<uint8_t> saved_list;

// The OS path of a file of the catalog folder; raises ERR_PATH when the folder is not mapped.
std::string cata_path(const char* name) {
    std::string db = std::string(g_cata_dir) + "/" + name;
    char* os = db_path_to_os_path(db.c_str());
    if (!os) om_raise(ERR_LVL_ERROR, ERR_PATH);
    std::string r = os;
    mc_free(os);
    return r;
}
std::string ctl_path() { return cata_path(CTL_FILE_NAME); }

[[noreturn]] void raise_unusable(CtlStatus st, const std::string& path) {
    om_raise(ERR_LVL_SYSEX, st == CTL_OPEN_FAILED ? ERR_OPEN_FILE : ERR_BAD_FILE_HEADER, path.c_str());
    throw_ex(ERR_LVL_SYSEX, ERR_BAD_FILE_HEADER);  // om_raise does not return at level 7
}

// Under ctl_op_lock, with paths mapped before it was taken (the mapping takes the same
// lock): writes header + saved_list as a new file and renames it over the control file.
// On success ctl_hfile is the new file; on failure the old file and ctl_hfile stay.
void write_image(const std::string& path, const std::string& new_path) {
    std::vector<uint8_t> img(CTL_HEADER_SIZE);
    ctl_encode_header(&g_ctl_var, img.data());
    img.insert(img.end(), saved_list.begin(), saved_list.end());
    ctl_seal_list(img.data(), img.size());

    bool sync = g_cata_write_through != 0;
    int fd = file_ops->open(new_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) om_raise(ERR_LVL_SYSEX, ERR_OPEN_FILE, new_path.c_str());
    bool ok = !SV_FAULT_POINT("storage.ctl.write") && file_write_all(fd, img.data(), img.size());
    if (ok && sync) ok = !SV_FAULT_POINT("storage.ctl.sync") && file_ops->fdatasync(fd) == 0;
    if (ok) ok = !SV_FAULT_POINT("storage.ctl.rename") && file_ops->rename(new_path.c_str(), path.c_str()) == 0;
    if (!ok) {
        file_ops->close(fd);
        file_ops->unlink(new_path.c_str());
        om_raise(ERR_LVL_SYSEX, ERR_DISK_SPACE);
    }
    // From here the new file is the control file: whatever follows, ctl_hfile names it.
    if (ctl_hfile > 0) file_ops->close(ctl_hfile);
    ctl_hfile = fd;
    if (sync && (SV_FAULT_POINT("storage.ctl.sync_folder") || !sync_folder_of(path)))
        om_raise(ERR_LVL_SYSEX, ERR_DISK_SPACE);
}

void stamp_header() {
    g_ctl_var.magic = CTL_MAGIC;
    memset(g_ctl_var.banner, 0, CTL_BANNER_SIZE);
    strncpy(g_ctl_var.banner, CTL_BANNER, CTL_BANNER_SIZE - 1);
    g_ctl_var.last_t = int64_t(wall_s());
    if (g_ctl_var.first_t == 0) g_ctl_var.first_t = g_ctl_var.last_t;
}

}  // namespace

void init_ctl_mgr() {
    pthread_mutex_init(&ctl_op_lock, nullptr);
    // The first storage manager to start: from here txn reaches the storage's services.
    txn_storage_ops = &txn_storage_ops_storage;
}

CtlStatus ctl_read_file() {
    std::string path = ctl_path();
    // A save that stopped before its rename left the old file whole; its new file is void.
    file_ops->unlink(cata_path(CTL_NEW_FILE_NAME).c_str());
    int fd = file_ops->open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT ? CTL_ABSENT : CTL_OPEN_FAILED;
    if (fd == 0) {
        file_ops->close(fd);
        return CTL_OPEN_FAILED;
    }
    std::vector<uint8_t> img;
    CtlVar v;
    CtlStatus st = file_read_all(fd, &img) ? ctl_check_file(img.data(), int(img.size()), &v) : CTL_SHORT;
    if (st != CTL_OK) {
        file_ops->close(fd);
        return st;
    }
    MutexGuard g(&ctl_op_lock);
    if (ctl_hfile > 0) file_ops->close(ctl_hfile);
    ctl_hfile = fd;
    g_ctl_var = v;
    saved_list.assign(img.begin() + CTL_HEADER_SIZE, img.end());
    return CTL_OK;
}

bool load_ctl() {
    CtlStatus st = ctl_read_file();
    if (st == CTL_ABSENT) return false;
    if (st != CTL_OK) raise_unusable(st, ctl_path());
    // The instance's chunk size is the one it was made with, whatever the setting says now.
    if (g_ctl_var.chunk_size > 0) ajust_size_per_chunk(g_ctl_var.chunk_size);
    return true;
}

void save_ctl() {
    std::string path = ctl_path(), new_path = cata_path(CTL_NEW_FILE_NAME);
    MutexGuard g(&ctl_op_lock);
    stamp_header();
    write_image(path, new_path);
}

void save_ctl_all() {
    std::vector<uint8_t> list;
    std::vector<CtlSpaceFile> files;
    for (int i = 0; i < all_space_num && i < MAX_SPACE_NUM; i++) {
        const Tablespace* sp = all_spaces[i];
        if (!sp || sp->kind == SPACE_GSYS) continue;
        files.clear();
        // A growth may store a file's size meanwhile (under the space's mutex, which a save
        // called from inside a growth already holds): read it atomically.
        for (const DataFile* f = sp->files; f; f = f->next)
            files.push_back({f->path, __atomic_load_n(&f->size, __ATOMIC_RELAXED), f->max_size, f->step});
        CtlSpace e{sp->media_err ? -int32_t(sp->id) : int32_t(sp->id), sp->kind, sp->name, int32_t(files.size())};
        ctl_encode_space(list, e, files.data());
    }
    ctl_encode_end(list);
    std::string path = ctl_path(), new_path = cata_path(CTL_NEW_FILE_NAME);
    MutexGuard g(&ctl_op_lock);
    stamp_header();
    std::vector<uint8_t> old = std::move(saved_list);
    saved_list = std::move(list);
    try {
        write_image(path, new_path);
    } catch (const OMEx&) {
        saved_list = std::move(old);  // the file on disk still holds the old list
        throw;
    }
}

void ctl_seek_space_info() {
    MutexGuard g(&ctl_op_lock);
    space_list.clear();
    space_pos = 0;
    if (ctl_hfile <= 0) return;
    std::vector<uint8_t> img;
    CtlVar v;
    if (!file_read_all(ctl_hfile, &img) || ctl_check_file(img.data(), int(img.size()), &v) != CTL_OK)
        om_raise(ERR_LVL_SYSEX, ERR_BAD_FILE_HEADER, CTL_FILE_NAME);
    space_list.assign(img.begin() + CTL_HEADER_SIZE, img.end());
}

bool load_space_info(int& id, int& kind, char*& name, List*& files) {
    MutexGuard g(&ctl_op_lock);
    if (space_list.empty()) return false;  // a header written before any list
    int sid, skind;
    char* sname;
    List* sfiles;
    int r = ctl_decode_space(space_list.data(), int(space_list.size()), &space_pos, cata_mem, &sid, &skind, &sname,
                             &sfiles);
    if (r < 0) om_raise(ERR_LVL_SYSEX, ERR_BAD_FILE_HEADER, CTL_FILE_NAME);
    if (r == 0) return false;
    id = sid;
    kind = skind;
    name = sname;
    files = sfiles;
    return true;
}

void close_ctl() {
    MutexGuard g(&ctl_op_lock);
    if (ctl_hfile > 0) file_ops->close(ctl_hfile);
    ctl_hfile = -1;
    space_list.clear();
    space_pos = 0;
    saved_list.clear();
}
