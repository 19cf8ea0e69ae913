// data_file.h: data files of tablespaces: the open-file record DataFile, the file
// description TFile, folder and path checks, creating files filled with zero blocks,
// growing, truncating and changing limits. Paths are database paths, mapped through
// the mount table (storage/file/mount.h); a short write is a failure. Design: README.md.
#pragma once
#include <stdint.h>

struct List;

// One open data file of a tablespace (catalog memory).
struct DataFile {
    DataFile* next;    // next file of the same tablespace, in block order
    char* path;        // database path, private copy (cata_mem)
    int fd;            // open descriptor (the space's flags: O_DSYNC when written through)
    int wb_fd;         // the file opened again without O_DSYNC when data files are written through, else fd:
                       // background write-back, made durable by a later fdatasync (-1 closed)
    int64_t size;      // bytes, as last read with fstat (stored and read by saves with relaxed atomics)
    int64_t max_size;  // bytes; -1 for none
    int64_t step;      // bytes added by one extension step
    int64_t blk_num;   // size / B: whole blocks given to the tablespace
};

// A file to create, add or change (all in bytes). A negative size or step means none
// given; a negative maximum means none.
struct TFile {
    char* path;  // database path
    int64_t max_size;
    int64_t size;
    int64_t step;
};

constexpr int64_t APPEND_HOLE_LIMIT = 134217728;  // 128 MiB: larger extensions may be holes
constexpr int DATA_FILE_MODE = 0660;
constexpr int DATA_DIR_MODE = 0770;

// OS folder: strips one trailing '/' or '\' (private copy); makes it (0770) when stat
// fails; false only when that fails.
bool check_dir(char* path);
// The same for a database path; raises ERR_PATH when the path does not map.
bool check_db_dir(char* path);
// A database path for a new file: -2 unmappable or no file can be made there, -1 it
// exists, 1 a test file was made and removed.
int check_path(char* path);
// -2 unmappable, 0 the path exists, -1 otherwise.
int check_path_error(char* path);
// Extends an open file to len bytes (blocks that read as zeros, reserved by the file
// system or else written, or a hole above 128 MiB with "data_file_append_mode"); 0 done
// or nothing to do, -1 a write or the resize failed.
int om_append_file(int fd, int64_t len);
// Creates the files of a List of TFile*, in order, as zero blocks reserved as above
// (sizes and steps settled to whole chunks, written back into each TFile); the number
// made. Raises ERR_FILE_TOO_SMALL,
// ERR_PATH, ERR_FILE_EXIST, ERR_CRE_FILE or ERR_DISK_SPACE, and then no file of this call is left behind.
int create_data_files(List* files);
// Opens an existing file (flags | O_RDWR | O_NOATIME); a new record in cata_mem with
// the size from fstat and block count 0; null, with nothing kept, when the open fails.
// With O_DSYNC in flags and in the data files' flags ("datafile_write_through") the file
// is opened a second time without it (wb_fd; fd again when that open fails).
DataFile* open_data_file(char* path, int64_t max, int64_t step, int flags);
// Closes both descriptors and frees the record.
void close_data_file(DataFile* file);
// Grows the file by one step, or to mb megabytes (mb != 0), never past its maximum; a
// step grows by whole chunks, and an extension cut short is cut back to whole chunks.
// The bytes added (0 at the maximum or when nothing could be added), -1 when the sync
// failed (sync_data_file). Traces "APPEND_FILE" when below the step.
int64_t append_data_file(DataFile* file, int mb);
// Sets the length to mb megabytes, re-reads size and block count, syncs; false when the
// resize or the sync failed.
bool trunc_data_file(DataFile* file, int mb);
// Closes both descriptors, removes the file and frees the record.
void delete_data_file(DataFile* file);
// Applies a new size, maximum and step to an open file; false when the file could not
// be grown to the size (cut back to whole chunks) or its sync failed.
bool chg_data_file_attr(DataFile* file, TFile* want);

// --- syncing data files. A failed fdatasync of any data file is final until restart:
// the kernel may have dropped the pages, so every later flush and checkpoint reports it,
// and the redo log is put in its failed state (no later commit is acknowledged).
// fdatasync of one file (fault point "storage.file.sync": the sync fails); false when it
// failed now or any data-file sync failed before.
bool sync_data_file(DataFile* file);
// Records a failed sync of the file at path (traced "IO_ERR"; the first one stops writes).
void note_data_sync_failure(const char* path, int err);
// True once any data-file sync failed.
bool data_sync_failed();

// Starts the data-file manager (boot phase 2; it needs only the settings).
void init_datafile_mgr();
