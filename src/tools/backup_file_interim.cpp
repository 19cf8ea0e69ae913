// backup_file_interim.cpp: the container operations before the backup subsystem exists:
// opening refuses with 3/245 (a "cannot open" answer would tell callers the file is no
// container).
#include "types/seams/backup_files.h"

#include "core/error.h"

namespace {
// interim: backup and dump containers are not built
BackupFile* no_open(const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
const char* no_entry(BackupFile*) { return nullptr; }
int no_read(BackupFile*, void*, int) { return 0; }
bool no_to_entry(BackupFile*, const char*) { return false; }
void no_close(BackupFile*) {}
}  // namespace

const BackupFileOps backup_file_ops_default = {no_open, no_entry, no_read, no_to_entry, no_close};
const BackupFileOps* backup_file_ops = &backup_file_ops_default;
