// table_row_file.cpp: rows appended to a table kept in an operating-system file: u16
// length, packed row, u16 length. The file's path is a database path confined to its
// mount; appends to one file are serialised and a failed or short write leaves the file
// at its old length.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/os/file_io.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "storage/road/file_table.h"
#include "storage/block/row.h"
#include "storage/table/table_row.h"
#include "types/composite/composite.h"
#include "types/sysfn/sysfn.h"

namespace {

// Appends to one file, by its resolved path, take one of these.
constexpr int FILE_LOCKS = 64;
pthread_mutex_t file_locks[FILE_LOCKS] = {};
pthread_once_t file_locks_once = PTHREAD_ONCE_INIT;
void init_file_locks() {
    for (auto& m : file_locks) pthread_mutex_init(&m, nullptr);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) file_ops->close(fd);
    }
};

}  // namespace

ROWID insert_file_table(FileTable* file, Record* record) {
    // A path a user wrote is confined to the mount folders, as the file scans confine it.
    const char* os_path = !file || !file->path  ? nullptr
                          : file->path_from_sql ? confine_os_path(file->path)
                                                : file->path;
    if (!os_path) om_raise2(ERR_LVL_ERROR, ERR_PATH);
    pthread_once(&file_locks_once, init_file_locks);
    MutexGuard g(&file_locks[std::hash<std::string>{}(os_path) % FILE_LOCKS]);
    Fd f;
    f.fd = file_ops->open(os_path, O_RDWR | O_NOATIME | O_CLOEXEC | O_NOFOLLOW, 0);
    if (f.fd < 0 && errno == EPERM)
        f.fd = file_ops->open(os_path, O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);  // not the owner
    if (f.fd < 0 && errno == ENOENT) {
        // A new file: read and written by the server's user and group, whatever the umask.
        f.fd = file_ops->open(os_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
        if (f.fd >= 0 && fchmod(f.fd, 0660) != 0) {
            file_ops->close(f.fd);
            f.fd = -1;
        }
    }
    if (f.fd < 0) om_raise2(ERR_LVL_ERROR, ERR_CRE_FILE);
    struct stat st;
    if (file_ops->fstat(f.fd, &st) != 0) om_raise2(ERR_LVL_ERROR, ERR_CRE_FILE);
    int len = 0;
    SRow* row = make_srow(record->cols, record->n_cols, len);
    size_t total = size_t(len) + 4;
    auto* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), total));
    uint16_t head = uint16_t(len);
    memcpy(buf, &head, 2);
    memcpy(buf + 2, row, size_t(len));
    memcpy(buf + 2 + len, &head, 2);
    mc_free(row);
    off_t at = st.st_size;
    size_t done = 0;
    while (done < total) {
        ssize_t n = file_ops->pwrite(f.fd, buf + done, total - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    mc_free(buf);
    if (done < total) {
        // A record cut short would make every later one unreadable.
        int rc = file_ops->ftruncate(f.fd, at);
        (void)rc;  // the write's failure is what the caller hears of
        om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
    return ROWID{uint64_t(at), 0};
}
