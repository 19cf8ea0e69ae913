// file_table.cpp: the file-name lock id and the confinement of file-table paths.
// The hash is part of what concurrent writers agree on; it never changes.
#include "catalog/systables/file_table.h"

#include "core/err_names.h"
#include "core/base/error.h"
#include "types/sysfn/sysfn.h"

uint64_t file_name_lock_id(const char* path) {
    // Unsigned arithmetic gives the signed 32-bit wrap-around without undefined behaviour.
    uint32_t h = 0;
    for (const char* p = path ? path : ""; *p; p++) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        h = h * 37u ^ uint32_t(int32_t(static_cast<signed char>(c)));
    }
    const int32_t r = int32_t(h) % 1048583;  // the signed remainder, as C truncates
    return 0x9000000000000000ull | uint64_t(uint32_t(r));
}

const char* file_table_os_path(const FileTable* t) {
    if (!t->path_from_sql) return t->path;
    const char* p = confine_os_path(t->path);
    if (!p) om_raise(ERR_LVL_ERROR, ERR_PATH);
    return p;
}
