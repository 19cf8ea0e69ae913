// backup_file.h: the backup container: a file of named entries whose data may be LZ4
// block-compressed and Turing-enciphered, shared by every backup, dump and restore.
// Entry heads (length, "S", name) are always in clear; only entry data is encoded.
// Format: tools/format_backup_file.md.
#pragma once
#include <stdint.h>

#include "types/seams/backup_files.h"

// CAUTION: these sizes shape stored files (block sizes and the key cut); readers of older
// files depend on them.
constexpr int BACKUP_WBUF_BYTES = 65536;        // write buffer, and the raw size of a flushed block
constexpr int BACKUP_KEY_MAX_BYTES = 32;        // key bytes kept from the password
constexpr int BACKUP_ENTRY_HEAD_BYTES = 13;     // u64 length, "S", i32 name length
constexpr int BACKUP_BLOCK_HEAD_BYTES = 8;      // i32 compressed length, i32 raw length
constexpr int BACKUP_MOVE_PIECE_BYTES = 32768;  // piece size when delete_entry moves entries

// A container file positioned on one entry at a time. Used by one thread at a time.
// Errors: a damaged file raises ERR_BAD_BACKUP_DATA (bad lengths, a bad LZ4 block) or
// ERR_BACKUP_FILE_INCOMPLETE (an entry or block running past the end of the file); a
// failed read raises ERR_BACKUP_FILE_OPEN, a failed write, sync or rename ERR_BACKUP_FILE_CREATE.
struct BackupFile {
    // Appends a new entry head at the end of the file and makes it current; bytes still
    // buffered for the previous entry are ended into it first.
    virtual void entry_begin(const char* name) = 0;
    // Flushes and writes the current entry's length; returns that length.
    virtual int64_t entry_end() = 0;
    // The first entry's name (owned by the file), or null when the file has no entry or
    // the entry has no name.
    virtual const char* first_entry() = 0;
    // The next entry's name, or null at the end of the entries.
    virtual const char* next_entry() = 0;
    // Moves to the first entry whose name equals name (ASCII case ignored).
    virtual bool to_entry(const char* name) = 0;
    // Back to the current entry's first data byte (the cipher state is not restarted).
    virtual bool to_entry_begin() = 0;
    // To the end of the current entry; false when no entry with a length is current.
    virtual bool to_entry_end() = 0;
    // n > 0: up to n decoded data bytes of the current entry, never past its end; the count.
    // n <= 0: moves back -n raw bytes (not before the data start) and reads them into buf.
    virtual int read_file(void* buf, int n) = 0;
    // Appends n bytes to the current entry; the caller's bytes are never changed.
    virtual int write_file(const void* data, int n) = 0;
    // Removes the first entry of that name, if any, moving the later ones down. The
    // current entry is undefined afterwards.
    virtual bool delete_entry(const char* name) = 0;
    // Flushes, makes written data durable (a created file takes its name here) and closes.
    virtual void close_file() = 0;
    // Mode above 0: encipher from the next entry_begin/next_entry with the first 32 key bytes.
    virtual void set_encrypt_mode(int mode, const void* key, int key_len) = 0;
    virtual void init_encryptor() = 0;
    virtual void encrypt(uint8_t* bytes, int n) = 0;
    virtual void decrypt(uint8_t* bytes, int n) = 0;
    // Mode above 0: LZ4 blocks from the next write or read.
    virtual void set_compress_mode(int mode) = 0;
    virtual void flush() = 0;
    // Releases everything the file holds; an unclosed file is closed without being kept.
    virtual ~BackupFile() = default;
};

// Opens an existing container by database path (mapped through the mount table), or
// null when the path maps to nothing, is a link or not a regular file, or cannot be opened.
// The caller deletes the result after close_file.
BackupFile* open_simple_backup_file(const char* path);
// Creates a container by database path: written under "<path>.new" and renamed over the
// path by close_file, so an older file stays whole until the new one is complete. Null
// when the path maps to nothing or the file cannot be made. The caller deletes the result.
BackupFile* create_simple_backup_file(const char* path);
// The same two on an operating-system path the caller has already confined. The first is
// the open operation of backup_file_ops (types/seams/backup_files.h), defined here.
BackupFile* open_backup_file_os(const char* os_path);
BackupFile* create_backup_file_os(const char* os_path);
