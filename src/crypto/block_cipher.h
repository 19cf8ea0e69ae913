// block_cipher.h: the enciphering of data blocks of enciphered stores on their way to and
// from disk, and the 16-bit block checksum. Both work on one block in a buffer and leave
// its first 12 header bytes as they are: the checksum field (offset 8) and the encryptor
// id (offset 11) are what the transforms need. Design: crypto/README.md "Block
// enciphering"; the per-block key text is part of the data-file format
// (crypto/format_block_cipher.md).
#pragma once
#include <stdint.h>

// The block transform, in place over bytes 12 to length - 1: enciphering and deciphering
// are the same operation (it is its own inverse, and zero bytes stay zero). The key is the
// registry entry of the block's encryptor id with the block's address (tablespace id and
// block number) and its checksum field. False, with the block unchanged, when the id names
// no registry entry (or is 0).
bool encrypt_blk(void* block, int length, int space, int blk_sn);
bool decrypt_blk(void* block, int length, int space, int blk_sn);

// The transform of a run of bytes that is not a block (an enciphered redo item's payload),
// in place: every byte XOR the keystream of a Turing stream keyed by the SHA-256 of the
// encryptor's key text and the nonce, so the whole key text counts and a run never
// shares its keystream with another of a different nonce. Its own inverse; zero bytes
// change like any other. False, with the bytes unchanged, when the id names no registry
// entry (or is 0). Format: crypto/format_block_cipher.md "Byte runs".
bool encrypt_run(int encryptor, uint64_t nonce, void* bytes, int length);
// A random 64-bit start for a writer's nonces (the random source; the clock if it fails).
uint64_t nonce_start();

// Spill blocks of the temporary-data pool (sort runs, hash partitions, WITH results): opaque
// bytes with no header to carry an encryptor, read back only by the process that wrote
// them. The whole block is a byte run under the system encryptor, its nonce the block's
// address mixed with a random value drawn once per process, so what a process leaves in
// the temporary files cannot be read back after it ends. encrypt_spill_blk enciphers;
// decrypt_spill_blk deciphers, and leaves an all-zero block (never written) as it is. Both
// do nothing, and succeed, without the system encryptor in the registry.
bool encrypt_spill_blk(void* block, int length, int space, int blk_sn);
bool decrypt_spill_blk(void* block, int length, int space, int blk_sn);

// CRC-16 (polynomial 0x1021, initial 0, no reflection, no final XOR) over the bytes the
// block's type covers, with the checksum field read as 0; block_crc stores it in the
// field. check_blk answers 1 when the stored value matches, 0 otherwise or for a header
// that cannot be right, and leaves the field 0. size is the instance block size.
void block_crc(void* block, int size);
int check_blk(void* block, int size);
