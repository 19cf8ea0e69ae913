// backup_files.h: backup and dump containers as BACKFILE_TYPE reads them: open a
// container file, its first entry's name, reading items, moving to a named entry,
// through backup_file_ops. The backup subsystem (tools/backup_file.h) defines the table
// and its default. Design: types/seams/README.md.
#pragma once
#include <stdint.h>

struct BackupFile;

struct BackupFileOps {
    // An open container on an operating-system path the caller has confined, or null
    // when the file cannot be opened as one.
    BackupFile* (*open)(const char* os_path);
    // The first entry's name (owned by the container), or null.
    const char* (*first_entry)(BackupFile* f);
    // Up to n bytes of the next item; the count read.
    int (*read)(BackupFile* f, void* buf, int n);
    // True when the container has an entry of that name (positioned there).
    bool (*to_entry)(BackupFile* f, const char* name);
    // Closes and releases the container.
    void (*close)(BackupFile* f);
};
extern const BackupFileOps* backup_file_ops;
extern const BackupFileOps backup_file_ops_default;
