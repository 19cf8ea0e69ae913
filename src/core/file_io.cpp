// file_io.cpp: whole-file reads and writes by position (the descriptor's offset is left
// alone) and the folder sync that makes a rename durable.
#include "core/file_io.h"
#include "core/memctx.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

// Moves file contents in loops that track their own offset, so a short pread or pwrite just leads
// to another call for the rest. No state is shared between the functions, and failures come back
// as false with the descriptor still open. file_write_all does not sync, so a caller replacing a
// file durably must fsync it before the rename and call sync_folder_of after it.
bool file_read_all(int fd, std::vector<uint8_t>* out) {
    out->clear();
    uint8_t buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->insert(out->end(), buf, buf + n);
        at += n;
    }
}

bool file_write_all(int fd, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t w = pwrite(fd, p + done, n - done, off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

bool sync_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // The name is cut at its last slash: "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

char* make_path_name(const char* folder, const char* name) {
    size_t fl = strlen(folder), nl = strlen(name);
    bool slash = fl == 0 || folder[fl - 1] != '/';
    char* r = static_cast<char*>(mc_alloc(curr_mem(), fl + nl + 2));
    memcpy(r, folder, fl);
    if (slash) r[fl++] = '/';
    memcpy(r + fl, name, nl + 1);
    return r;
}
