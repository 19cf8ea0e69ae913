// mount.h: the mount table (logical folders such as "/DATA" mapped to operating-system
// folders), its file "mount.ini" in the SETUP folder, and the mapping of database paths
// to operating-system paths. A mapped path never leaves its mount (storage README C3).
#pragma once

struct MountPathOps;

// One mapping. Entries live in g_mem for the life of the process, in file order.
struct MountEntry {
    char* logical;  // logical folder, e.g. "/DATA" (ASCII case ignored)
    char* os_path;  // operating-system folder, e.g. "./OHOME/DATA"
    bool is_dir;    // the OS path was a folder when the entry was made
    bool is_sys;    // made by the boot defaults (a system mount point)
    MountEntry* next;
};

extern MountEntry* g_mount_list;  // guarded by: ctl_op_lock
extern const char* g_cata_dir;    // logical catalog folder ("/CATA")
extern const char* g_data_dir;    // logical data folder ("/DATA"), for extension files

// Reads folder + "/../SETUP/mount.ini" (pairs of words separated by blanks, tabs, CR,
// LF) into the table, replacing it; remembers the file for add_mount. A missing file
// gives an empty table. Words over 255 bytes end the reading there.
void load_mount_info(const char* folder);
// Appends a mapping to the table and a line to the mount file, synced; false with errno
// when the file could not be written or synced (the mapping is in the table all the same).
bool add_mount(const char* logical, const char* folder, bool is_sys = false);
// The OS folder mapped to exactly this logical folder (ASCII case ignored), or null.
// The result points into the table.
const char* find_path_map(const char* logical);
// The operating-system path of a database path, in the current memory context: the
// first entry whose logical name is a prefix of the path ending at '/' or at its end,
// then the rest of the path. Null when no entry matches, when the rest has a ".."
// component, or when the existing part of the result resolves (through links) outside
// the mount's folder. Callers raise ERR_PATH on null.
char* db_path_to_os_path(const char* path);
// Calls fn(arg, folder) for each entry's operating-system folder, in table order; the
// folders are copied under ctl_op_lock and fn runs without it (it may raise).
void each_mount_folder(void (*fn)(void* arg, const char* os_folder), void* arg);
// The table's two services for the floor-2 seam (types/seams/mount_paths.h); the boot
// installs it in mount_path_ops.
extern const MountPathOps mount_path_ops_storage;
// The mount entry whose logical name is a prefix of path ending at '/' or at its end
// (ASCII case ignored), copied into *out (its texts point into the table); false when
// none matches.
bool find_dir(const char* path, MountEntry* out);
// One entry of a folder listing (texts in the current memory context).
struct DirItem {
    char* logical;  // database path of the entry
    char* os_path;  // operating-system path of the entry
    bool is_dir;    // a folder (a link is not followed, so it never counts as one)
    bool is_sys;    // a mount point
};
// The entries of the folder a database path maps to, "." and ".." left out, in the
// current memory context; for "/" one entry per mount point, both flags set. -1 when the
// path maps to no folder (see db_path_to_os_path) or the folder cannot be read; else the
// number of entries in *out.
int get_dirs(const char* path, DirItem** out);
// Removes the folder a database path maps to with everything in it: files, links (never
// followed) and sub-folders, then the folder. 1 when the path maps to nothing (nothing is
// removed), 0 when all is gone, -1 when something could not be removed (errno set; what
// was removed stays removed).
int drop_dir(const char* path);
// Boot: for each default logical folder in order, makes the mapped folder, or the
// default folder and its mapping ("/OMLOG" -> "./OMLOG", ..., "/UNDO" -> "./OHOME/UNDO",
// with "./OHOME" and "./OVOCA" made directly). False when a folder cannot be made.
bool make_default_mounts();
// Empties the table and forgets the file (tests and a reload).
void clear_mount_info();
