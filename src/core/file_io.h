// file_io.h: whole-file reads and writes for the small files the server replaces whole
// (control file, encryptor registry): each reports failure instead of raising, and a
// short transfer is a failure. EINTR is retried. Also the joining of a folder and a name.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Reads the open file from offset 0 to its end into out; false on a read error.
bool file_read_all(int fd, std::vector<uint8_t>* out);
// Writes n bytes at offset 0; false unless every byte was written.
bool file_write_all(int fd, const void* data, size_t n);
// Syncs the folder that holds path, so that a rename in it survives a crash.
bool sync_folder_of(const std::string& path);
// Joins folder and name with one '/', in the current memory context.
char* make_path_name(const char* folder, const char* name);
