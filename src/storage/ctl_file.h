// ctl_file.h: the control file "SARVIK.CTL" in the catalog folder: its 128-byte header
// (g_ctl_var in memory) and the list of this node's tablespaces. Layout and worked
// example: format_ctl.md. Only ctl_format.cpp touches its bytes; saves run under
// ctl_op_lock and end with fdatasync while "catalog_write_through" is on.
#pragma once
#include <pthread.h>
#include <stdint.h>
#include <vector>

struct List;
struct MemCtx;

constexpr uint32_t CTL_MAGIC = 0x00B71B3C;
constexpr int CTL_HEADER_SIZE = 128;
constexpr int CTL_BANNER_SIZE = 40;
constexpr int CTL_CRC_OFF = 120;  // CRC-32 of bytes 0-119
constexpr const char* CTL_FILE_NAME = "SARVIK.CTL";
constexpr const char* CTL_BANNER = "Sarvik control file";
constexpr int CTL_MAX_TEXT = 4096;  // longest tablespace name or file path accepted
constexpr char CTL_TAG_STRING = 'S';

// State word values.
enum CtlState : int32_t { CTL_STATE_NEW = 0, CTL_STATE_RUNNING = 1, CTL_STATE_STOPPED = 3 };

// The header in memory. Writers and the fields they own: README "Control file".
struct CtlVar {
    uint32_t magic;                // CTL_MAGIC
    char banner[CTL_BANNER_SIZE];  // NUL-padded text
    int32_t state;                 // CtlState
    int32_t chunk_size;            // bytes per chunk, fixed when the instance was made
    int32_t next_db_id;            // next database id to give
    int32_t LAST_XFN;              // redo file being written, -1 for none
    uint64_t TRANS_ID;             // next transaction id (guarded by: trans_act_lock)
    uint64_t CHKPT_XPOS;           // redo position of the last checkpoint; all ones = unset
    uint64_t RESTORE_XPOS;         // restore redo position, all ones = unset
    uint64_t REPAIR_XPOS;          // repair redo position, all ones = unset
    uint64_t rec_id;               // record-id counter (reserved high-water mark)
    int64_t first_t;               // seconds; set when the file is made
    int64_t last_t;                // seconds; set at every save
};

extern CtlVar g_ctl_var;
extern int ctl_hfile;                // open descriptor of the file, -1 when none
extern pthread_mutex_t ctl_op_lock;  // the control-file lock; also guards the mount table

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
// Appends one encoded entry (sp.file_num files) or the end marker to out.
void ctl_encode_space(std::vector<uint8_t>& out, const CtlSpace& sp, const CtlSpaceFile* files);
void ctl_encode_end(std::vector<uint8_t>& out);
// Decodes the entry at *pos (advanced past it): 1 an entry, 0 the end marker, -1 damaged.
// Texts are copied into ctx; files come as a List of DataFile* (fd -1) in ctx.
int ctl_decode_space(const uint8_t* in, int len, int* pos, MemCtx* ctx, int* id, int* kind, char** name, List** files);

// --- file operations (ctl_file.cpp).
// Creates the control-file lock (boot, before any thread).
void init_ctl_mgr();
// Reads the header into g_ctl_var and keeps the file open in ctl_hfile. The outcome;
// nothing raised. load_ctl is the boot's form.
[[nodiscard]] CtlStatus ctl_read_file();
// True when a control file exists and was read; false for a new instance. An unusable
// file raises level 7 (39 cannot open, 835 damaged header) with the path: the boot
// sequence ends the start with status 3 on it.
bool load_ctl();
// Writes the header (last time stamp set now). Creates the file when there is none.
// Raises 7/39 when it cannot be opened, 7/47 when the write or the sync fails.
void save_ctl();
// Writes the header and every tablespace of all_spaces except the GSYS spaces, cuts the
// file there and syncs. Errors as save_ctl. The caller keeps the tablespace table still.
void save_ctl_all();
// Positions at the tablespace list (reads it whole); raises as load_ctl when damaged.
void ctl_seek_space_info();
// The next tablespace of the list: name, and files as DataFile records (path, size,
// maximum, step; fd -1) in cata_mem. False at the end, leaving id unchanged.
bool load_space_info(int& id, int& kind, char*& name, List*& files);
// Closes the file (shutdown, tests).
void close_ctl();
