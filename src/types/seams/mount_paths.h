// mount_paths.h: the mount table as the server-file functions use it: mapping a database
// path to an operating-system path and listing the mounts' folders, through
// mount_path_ops. The mount table (storage/file/mount.h) owns both; the boot installs its
// table, and until then a call refuses (ERR_NO_SUPPORT): no path is confined without the table.
// Design: types/seams/README.md.
#pragma once

struct MountPathOps {
    // The operating-system path of a database path, in the current memory context; null
    // when no mount maps it or the result would leave its mount (callers raise ERR_PATH).
    char* (*db_path_to_os_path)(const char* path);
    // Calls fn(arg, folder) for each mount's operating-system folder, in table order. The
    // folders are copied under the table's lock; fn runs without it and may raise.
    void (*each_mount_folder)(void (*fn)(void* arg, const char* os_folder), void* arg);
};
extern const MountPathOps* mount_path_ops;         // the boot installs mount_path_ops_storage
extern const MountPathOps mount_path_ops_default;  // refuses with ERR_NO_SUPPORT
