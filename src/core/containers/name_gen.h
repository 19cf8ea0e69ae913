// name_gen.h: generated object names (constraints and the indexes that back them):
// "<prefix>_S<random><seconds><counter>", three unsigned decimals without separators,
// from one process-wide pseudo-random sequence and a counter of the calling component.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The next value of the process-wide sequence: seed = seed x 1103515245 + 12345 modulo
// 2^32, value = bits 16 to 30 of the new seed (0 to 32767). The first seed is the process's
// own (name_seed_of its start time and id), not a constant: with one fixed seed every
// process (a restarted server, every node of a cluster) gave the same first names, so two
// creations in the same second named their constraints alike and the second failed.
uint32_t next_name_random();
// The first seed of a process started at usec (microseconds) with process id pid.
uint32_t name_seed_of(int64_t usec, int pid);
// XORs seed into the sequence's current seed (the boot's start-up seed).
void mix_name_seed(uint32_t seed);

// "<prefix>_S%u%u%u" of the next random value, the server's local clock in seconds cut
// to 32 bits, and *counter raised by one (a counter starting at 0 gives 1 first). Writes
// at most size bytes, the NUL included; returns buf.
char* gen_obj_name(const char* prefix, uint32_t* counter, char* buf, size_t size);

// The object-name counter that names without a component counter of their own share
// (the old-rows images of table rebuilds).
extern uint32_t g_obj_name_counter;
