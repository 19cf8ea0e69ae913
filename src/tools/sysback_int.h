// sysback_int.h: what the whole-system backup and restore share inside tools: the entry
// names and header of a system backup file, the block-record codec of data-space files,
// and the two statement methods. Format: tools/format_system_backup.md.
#pragma once
#include <stdint.h>

#include <atomic>

struct BackupFile;
struct BackupStmt;
struct ImportStmt;

// CAUTION: entry names and texts are what restores of older system backups look for.
constexpr const char* SYSBACK_HEADER_ENTRY = "Sarvik Backup File";
constexpr const char* SYSBACK_BANNER = "Sarvik SQL Server 1.0";
constexpr const char* SYSBACK_CTL_ENTRY = "$CtlInfo";
constexpr const char* SYSBACK_XLOG_ENTRY = "$XLOG";
constexpr int SYSBACK_FILE_HEAD_BYTES = 32;  // i32 kind, u64 size, i32 block size, i32 index, i32 first, u64 0
constexpr uint16_t SYSBACK_BLK_WHOLE = 0;
constexpr uint16_t SYSBACK_BLK_FIXED = 0xFFFF;  // a prefix of the block, the rest zero
constexpr uint16_t SYSBACK_BLK_EMPTY = 0xFFFE;  // an all-zero block
constexpr int SYSBACK_REDO_STEP = 1 << 20;      // redo bytes copied per read

// The header fields of one data-file entry.
struct SysbackFileHead {
    int32_t kind;        // tablespace kind: 0 gstore table, 1 system, 2 data, 5 undo system
    uint64_t size;       // the data file's size in bytes
    int32_t blk_size;    // the instance's block size
    int32_t file_index;  // position in the tablespace's file list, from 0
    int32_t first_blk;   // space block number of the file's first block
};
void sysback_encode_file_head(const SysbackFileHead& h, uint8_t out[SYSBACK_FILE_HEAD_BYTES]);
void sysback_decode_file_head(const uint8_t in[SYSBACK_FILE_HEAD_BYTES], SysbackFileHead* h);

// One block record (i32 block number, then the coded block) of a block of B bytes into
// out, which holds at least B + 10 bytes; the record's length. Slotted blocks leave out
// their free gap, fixed-entry blocks their unused tail, empty blocks everything. With
// stored (the block enciphered as its data file holds it) the record carries those bytes,
// laid out by the clear block's counts, and its number the enciphered flag.
constexpr uint32_t SYSBACK_BLK_ENCIPHERED = 0x80000000u;  // flag of the block number
int sysback_encode_block(int32_t blk_no, const uint8_t* block, int B, uint8_t* out, const uint8_t* stored = nullptr);
// Reads the next block record of the current entry into block (B bytes) and its number;
// *enciphered says the bytes are enciphered as the data file holds them. False at the end
// of the entry (no i32 left). An unknown code, or a prefix and gap that do not fit the
// block raise ERR_BAD_BACKUP_DATA; a record cut short ERR_BACKUP_FILE_INCOMPLETE.
bool sysback_decode_block(BackupFile* f, int B, uint8_t* block, int32_t* blk_no, bool* enciphered = nullptr);

// The BACKUP SYSTEM and RESTORE SYSTEM methods. The restore does not return when it
// succeeds: the process ends with status 1 so that the watchdog starts the server again
// on the restored files.
void do_backup_sys(BackupStmt* s);
void restore_sys(ImportStmt* s);
