// ctl_file.h: the control file "SARVIK.CTL" in the catalog folder: its 128-byte header
// (g_ctl_var in memory, txn/ctl_var.h) and the list of this node's tablespaces. Layout and worked
// example: format_ctl.md. Only ctl_format.cpp touches its bytes; saves run under
// ctl_op_lock and end with fdatasync while "catalog_write_through" is on.
#pragma once
#include <stdint.h>
#include <vector>
#include "txn/ctl_var.h"

struct List;
struct MemCtx;

constexpr uint32_t CTL_MAGIC = 0x00B71B3C;
constexpr int CTL_HEADER_SIZE = 128;
constexpr int CTL_CRC_OFF = 120;       // CRC-32 of bytes 0-119
constexpr int CTL_LIST_CRC_OFF = 124;  // CRC-32 of the tablespace list (byte 128 to the end)
constexpr const char* CTL_FILE_NAME = "SARVIK.CTL";
// A save writes the whole file under this name beside it, syncs it and renames it over
// the control file, so a crash leaves the old file or the new one, never a mix.
constexpr const char* CTL_NEW_FILE_NAME = "SARVIK.CTL.NEW";
constexpr const char* CTL_BANNER = "Sarvik control file";
constexpr int CTL_MAX_TEXT = 4096;  // longest tablespace name or file path accepted
constexpr char CTL_TAG_STRING = 'S';

extern int ctl_hfile;  // open descriptor of the file, -1 when none

// Outcomes of reading the file; anything but CTL_OK and CTL_ABSENT is unusable.
enum CtlStatus : int {
    CTL_OK = 0,
    CTL_ABSENT = 1,  // no control file: a new instance
    CTL_OPEN_FAILED = 2,
    CTL_SHORT = 3,  // fewer than 128 bytes
    CTL_BAD_MAGIC = 4,
    CTL_BAD_CRC = 5,
    CTL_BAD_LIST = 6,  // the tablespace list is damaged
};

// --- codec (ctl_format.cpp): pure, bounds-checked against the given length.
void ctl_encode_header(const CtlVar* v, uint8_t out[CTL_HEADER_SIZE]);
[[nodiscard]] CtlStatus ctl_decode_header(const uint8_t* in, int len, CtlVar* v);
// One tablespace entry of the list; the caller's text buffer grows as needed.
struct CtlSpaceFile {
    const char* path;
    int64_t size, max_size, step;
};
struct CtlSpace {
    int32_t id;  // negative when the space's media-error flag is set
    int32_t kind;
    const char* name;
    int32_t file_num;
};
// Sets the list CRC of a whole image (header + list, len bytes).
void ctl_seal_list(uint8_t* image, size_t len);
// Checks a whole file image: the header (CTL_SHORT, CTL_BAD_MAGIC, CTL_BAD_CRC) into v,
// then the list CRC and every entry (a known kind, an id below MAX_SPACE_NUM named once,
// nothing after the end marker): CTL_BAD_LIST otherwise.
[[nodiscard]] CtlStatus ctl_check_file(const uint8_t* in, int len, CtlVar* v);
// Appends one encoded entry (sp.file_num files) or the end marker to out.
void ctl_encode_space(std::vector<uint8_t>& out, const CtlSpace& sp, const CtlSpaceFile* files);
void ctl_encode_end(std::vector<uint8_t>& out);
// Decodes the entry at *pos (advanced past it): 1 an entry, 0 the end marker, -1 damaged.
// Texts are copied into ctx; files come as a List of DataFile* (fd -1) in ctx. With a null
// ctx the entry is only checked (name and files come back null).
int ctl_decode_space(const uint8_t* in, int len, int* pos, MemCtx* ctx, int* id, int* kind, char** name, List** files);

// --- file operations (ctl_file.cpp).
// Creates the control-file lock and installs the storage services txn calls
// (txn_storage_ops; boot, before any thread).
void init_ctl_mgr();
// Reads and checks the whole file (ctl_check_file) into g_ctl_var and the list kept for
// later saves, and keeps the file open in ctl_hfile. A file left by a save that did not
// reach its rename (CTL_NEW_FILE_NAME) is removed first. The outcome; nothing raised.
// load_ctl is the boot's form.
[[nodiscard]] CtlStatus ctl_read_file();
// True when a control file exists and was read; false for a new instance. An unusable
// file raises level 7 (39 cannot open, 835 damaged header or list) with the path: the
// boot sequence ends the start with status 3 on it.
bool load_ctl();
// Saves the header (last time stamp set now) with the list last read or saved. Every save
// writes the whole file anew and renames it over the old one (CTL_NEW_FILE_NAME), syncing
// the file and the folder while "catalog_write_through" is not 0; a failed save leaves the
// old file and ctl_hfile as they were. Raises ERR_OPEN_FILE at level 7 when the new file
// cannot be made, ERR_DISK_SPACE at level 7 when a write, sync or rename fails.
void save_ctl();
// Saves the header and every tablespace of all_spaces except the GSYS spaces, as
// save_ctl. Errors as save_ctl. The caller keeps the tablespace table still.
void save_ctl_all();
// Positions at the tablespace list (reads and checks the open file whole, so a file
// replaced by a restore is read as it now is); raises ERR_BAD_FILE_HEADER at level 7 when damaged.
void ctl_seek_space_info();
// The next tablespace of the list: name, and files as DataFile records (path, size,
// maximum, step; fd -1) in cata_mem. False at the end, leaving id unchanged.
bool load_space_info(int& id, int& kind, char*& name, List*& files);
// Closes the file (shutdown, tests).
void close_ctl();

// The storage services txn calls (txn/storage_seam.h), filled at the storage's top level
// (txn_services.cpp); init_ctl_mgr installs them.
struct TxnStorageOps;
extern const TxnStorageOps txn_storage_ops_storage;
