// file_table.h: the lock id every reader and writer of a file table takes on its name,
// and the confinement of a path that came from SQL (the record: storage/road/file_table.h).
// Design: catalog/DESIGN-system-tables.md ("Virtual and log tables").
#pragma once
#include <stdint.h>

#include "storage/road/file_table.h"

// The resource id of the lock on a file's name: 0x9000000000000000 | (h mod 1048583),
// h = h * 37 XOR c over the path's bytes as signed chars, a-z taken as A-Z, 32-bit
// wrap-around. CAUTION: every writer of file tables takes the same id.
uint64_t file_name_lock_id(const char* path);

// The path a scan opens: the table's own, or for a path from SQL its canonical form when
// it lies (links resolved, no "..") inside the instance's mount folders; ERR_PATH otherwise.
// The result is the table's path or a copy in the current memory context.
const char* file_table_os_path(const FileTable* table);
