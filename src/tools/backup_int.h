// backup_int.h: what the BACKUP and RESTORE statements share inside tools: the path
// guard, the dump header check and the client progress messages.
#pragma once
#include <stdint.h>

#include <string>

struct BackupFile;

// A dump path (database path, mapped through the mount table) that maps nowhere raises
// 839; one in a folder of the instance's own storage (catalog, data, redo, undo,
// temporary, archive and log folders) raises 996.
void refuse_instance_path(const char* path);
// The header entry of a dump and its version text: 835 (header entry name), 71 (no "S"
// marker), version_err (a version text that is not a dump's: 841 on restore, 836 when
// appending). Leaves the file after the header entry's data.
void check_dump_header(BackupFile* f, const char* path, int version_err);
// The attribute entry of an existing container (at which f stands) agrees with the
// statement: 1241 for a password that differs, 1242 for another compression; then both
// modes are switched on for the later entries.
void check_append_attr(BackupFile* f, const char* password, int compression);
// An information message ('M', length, text) to the session's client, converted from
// UTF-8 to the client's character set, then a flush; nothing without a client.
void send_progress_text(const std::string& utf8);
// A text argument of a built-in routine in UTF-8 (from the database's character set);
// empty for NULL.
struct OMVar;
std::string utf8_arg(const OMVar* a);
// "backup table %s data rows %ld success" (translated) with the padded name.
void send_export_info(const char* name, int64_t rows);

// One running backup or restore step of this node, listed by SYS_ALL_RESTORES while it
// runs: made at the step's start and removed when it ends, also by an error.
struct BackupProgress {
    static constexpr int BACKUP = 1, RESTORE = 2;
    static constexpr int DATABASE = 1, USER = 2, SCHEMA = 3, TABLE = 4;
    BackupProgress(int type, int model, const char* path);
    ~BackupProgress();
    BackupProgress(const BackupProgress&) = delete;
    BackupProgress& operator=(const BackupProgress&) = delete;
    void set_all(int64_t n);
    void add_done(int64_t rows);  // one item finished with its rows
    struct BackupInfo* rec;
};
