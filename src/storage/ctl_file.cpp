// ctl_file.cpp: reading and writing the control file. The file stays open in ctl_hfile
// for the life of the server; every save is one positioned write of the whole image
// checked for its full length, then fdatasync (README "Control file").
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "storage/ctl_file.h"
#include "storage/mount.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/setup.h"
#include "nodes/list.h"
#include "storage/data_file.h"
#include "storage/tablespace.h"

CtlVar g_ctl_var;
int ctl_hfile = -1;
pthread_mutex_t ctl_op_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

std::vector<uint8_t> space_list;  // the list read by ctl_seek_space_info
int space_pos = 0;

// The OS path of the control file; raises 3/336 when the catalog folder is not mapped.
std::string ctl_path() {
    std::string db = std::string(g_cata_dir) + "/" + CTL_FILE_NAME;
    char* os = db_path_to_os_path(db.c_str());
    if (!os) om_raise(ERR_LVL_ERROR, ERR_PATH);
    std::string r = os;
    mc_free(os);
    return r;
}

[[noreturn]] void raise_unusable(CtlStatus st, const std::string& path) {
    om_raise(ERR_LVL_SYSEX, st == CTL_OPEN_FAILED ? ERR_OPEN_FILE : E_835, path.c_str());
    throw_ex(ERR_LVL_SYSEX, E_835);  // om_raise does not return at level 7
}

// Called under ctl_op_lock with the path found before it was taken (the mapping takes
// the same lock).
void open_for_write(const std::string& path) {
    if (ctl_hfile > 0) return;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd <= 0) {
        if (fd == 0) close(fd);
        om_raise(ERR_LVL_SYSEX, ERR_OPEN_FILE, path.c_str());
    }
    ctl_hfile = fd;
}

// One write of the whole image at offset 0, then (with len_cut) the cut, then the sync.
void write_image(const uint8_t* data, size_t n, bool cut) {
    bool ok = pwrite(ctl_hfile, data, n, 0) == ssize_t(n);
    if (ok && cut) ok = ftruncate(ctl_hfile, off_t(n)) == 0;
    if (ok && g_cata_write_through != 0) ok = fdatasync(ctl_hfile) == 0;
    if (!ok) om_raise(ERR_LVL_SYSEX, ERR_DISK_SPACE);
}

void stamp_header() {
    g_ctl_var.magic = CTL_MAGIC;
    memset(g_ctl_var.banner, 0, CTL_BANNER_SIZE);
    strncpy(g_ctl_var.banner, CTL_BANNER, CTL_BANNER_SIZE - 1);
    g_ctl_var.last_t = int64_t(time(nullptr));
    if (g_ctl_var.first_t == 0) g_ctl_var.first_t = g_ctl_var.last_t;
}

}  // namespace

void init_ctl_mgr() { pthread_mutex_init(&ctl_op_lock, nullptr); }

CtlStatus ctl_read_file() {
    std::string path = ctl_path();
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? CTL_ABSENT : CTL_OPEN_FAILED;
    if (fd == 0) {
        close(fd);
        return CTL_OPEN_FAILED;
    }
    uint8_t head[CTL_HEADER_SIZE];
    ssize_t n = pread(fd, head, sizeof head, 0);
    CtlVar v;
    CtlStatus st = ctl_decode_header(head, n < 0 ? 0 : int(n), &v);
    if (st != CTL_OK) {
        close(fd);
        return st;
    }
    MutexGuard g(&ctl_op_lock);
    if (ctl_hfile > 0) close(ctl_hfile);
    ctl_hfile = fd;
    g_ctl_var = v;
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
    std::string path = ctl_path();
    MutexGuard g(&ctl_op_lock);
    open_for_write(path);
    stamp_header();
    uint8_t head[CTL_HEADER_SIZE];
    ctl_encode_header(&g_ctl_var, head);
    write_image(head, sizeof head, false);
}

void save_ctl_all() {
    std::vector<uint8_t> img(CTL_HEADER_SIZE);
    std::vector<CtlSpaceFile> files;
    for (int i = 0; i < all_space_num && i < MAX_SPACE_NUM; i++) {
        const Tablespace* sp = all_spaces[i];
        if (!sp || sp->kind == SPACE_GSYS) continue;
        files.clear();
        for (const DataFile* f = sp->files; f; f = f->next) files.push_back({f->path, f->size, f->max_size, f->step});
        CtlSpace e{sp->media_err ? -int32_t(sp->id) : int32_t(sp->id), sp->kind, sp->name, int32_t(files.size())};
        ctl_encode_space(img, e, files.data());
    }
    ctl_encode_end(img);
    std::string path = ctl_path();
    MutexGuard g(&ctl_op_lock);
    open_for_write(path);
    stamp_header();
    ctl_encode_header(&g_ctl_var, img.data());
    write_image(img.data(), img.size(), true);
}

void ctl_seek_space_info() {
    MutexGuard g(&ctl_op_lock);
    space_list.clear();
    space_pos = 0;
    if (ctl_hfile <= 0) return;
    uint8_t buf[65536];
    for (off_t at = CTL_HEADER_SIZE;;) {
        ssize_t n = pread(ctl_hfile, buf, sizeof buf, at);
        if (n < 0) om_raise(ERR_LVL_SYSEX, E_835, CTL_FILE_NAME);
        if (n == 0) break;
        space_list.insert(space_list.end(), buf, buf + n);
        at += n;
    }
}

bool load_space_info(int& id, int& kind, char*& name, List*& files) {
    MutexGuard g(&ctl_op_lock);
    if (space_list.empty()) return false;  // a header written before any list
    int sid, skind;
    char* sname;
    List* sfiles;
    int r = ctl_decode_space(space_list.data(), int(space_list.size()), &space_pos, cata_mem, &sid, &skind, &sname,
                             &sfiles);
    if (r < 0) om_raise(ERR_LVL_SYSEX, E_835, CTL_FILE_NAME);
    if (r == 0) return false;
    id = sid;
    kind = skind;
    name = sname;
    files = sfiles;
    return true;
}

void close_ctl() {
    MutexGuard g(&ctl_op_lock);
    if (ctl_hfile > 0) close(ctl_hfile);
    ctl_hfile = -1;
    space_list.clear();
    space_pos = 0;
}
