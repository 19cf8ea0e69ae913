// type_alias.cpp: the alias list of type names, read in word pairs from "types.ini" at
// start-up and only read afterwards (the parser threads take no lock).
// Design: types/README.md ("Type aliases").
#include "types/type_alias.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/base/memctx.h"

namespace {

struct TypeMap {
    TypeMap* next;
    char* alias;
    char* type_name;
};

TypeMap* fir_map = nullptr;     // in file order
char map_file_path[PATH_MAX];  // computed once, reused by a reload without a folder

constexpr int WORD_MAX = 255;

const char* const default_lines[] = {
    "BOOL      BOOLEAN\r\n",     "INT       INTEGER\r\n",   "SHORT     SMALLINT\r\n",
    "LONGINT   BIGINT\r\n",      "LONG      CLOB\r\n",      "REAL      FLOAT\r\n",
    "DECIMAL   NUMERIC\r\n",     "TEXT      VARCHAR\r\n",   "NCHAR     CHAR\r\n",
    "NVARCHAR  VARCHAR\r\n",     "NVARCHAR2 VARCHAR\r\n",   "VARCHAR2  VARCHAR\r\n",
    "NCLOB     CLOB\r\n",        "PLS_INTEGER INTEGER\r\n", "BINARY_INTEGER INTEGER\r\n",
    "BINARY_DOUBLE DOUBLE\r\n", "BINARY_FLOAT FLOAT\r\n",  "RAW BINARY\r\n",
};

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool upper_eq(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

int open_map_file(const char* path) {
    int fd = file_ops->open(path, O_RDWR | O_NOATIME, 0);
    if (fd < 0 && errno == EPERM) fd = file_ops->open(path, O_RDWR, 0);  // not the file's owner
    if (fd >= 0) return fd;
    fd = file_ops->open(path, O_RDWR | O_CREAT | O_EXCL, 0660);
    if (fd < 0) return -1;
    for (const char* line : default_lines) {
        size_t len = strlen(line);
        if (write(fd, line, len) != ssize_t(len)) {
            close(fd);
            return -1;
        }
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

void free_maps(TypeMap* m) {
    while (m) {
        TypeMap* next = m->next;
        mc_free(m->alias);
        mc_free(m->type_name);
        mc_free(m);
        m = next;
    }
}

// The pairs of the file, in file order, in cata_mem. A word over WORD_MAX bytes raises
// with nothing of the new list left behind.
TypeMap* read_maps(int fd) {
    TypeMap* first = nullptr;
    TypeMap** tail = &first;
    try {
        for (;;) {
            char* alias = read_text(fd);
            char* type_name = alias ? read_text(fd) : nullptr;
            if (!type_name) {
                if (alias) mc_free(alias);
                return first;
            }
            auto* m = static_cast<TypeMap*>(mc_alloc0(cata_mem, sizeof(TypeMap)));
            m->alias = mc_strdup(cata_mem, alias);
            m->type_name = mc_strdup(cata_mem, type_name);
            mc_free(alias);
            mc_free(type_name);
            *tail = m;
            tail = &m->next;
        }
    } catch (...) {
        free_maps(first);
        throw;
    }
}

}  // namespace

char* read_text(int fd) {
    char buf[WORD_MAX + 1];
    int n = 0;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (is_separator(c)) {
            if (n) break;
            continue;
        }
        // A longer word would be cut into two words of another meaning: refuse it.
        if (n == WORD_MAX) om_raise(ERR_LVL_ERROR, ERR_NAME_TOO_LONG, WORD_MAX);
        buf[n++] = c;
    }
    if (!n) return nullptr;
    buf[n] = 0;
    return mc_strdup(curr_mem(), buf);
}

void load_type_maps(const char* folder) {
    if (folder)
        snprintf(map_file_path, sizeof map_file_path, "%s/../SETUP/types.ini", folder);
    else if (!map_file_path[0])
        snprintf(map_file_path, sizeof map_file_path, "../SETUP/types.ini");
    int fd = open_map_file(map_file_path);
    if (fd < 0) return;
    TypeMap* fresh = nullptr;
    try {
        fresh = read_maps(fd);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    free_maps(fir_map);
    fir_map = fresh;
}

const char* xlateSqlType(const char* name) {
    if (!name) return name;
    for (TypeMap* m = fir_map; m; m = m->next)
        if (upper_eq(m->alias, name)) return m->type_name;
    return name;
}
