// rrow_lob_pipe.h: large-object data on a LOB let held by another node, over pipes:
// allocating many pieces (service 31), writing data into a run of pieces for the
// caller's transaction (32) and reading it as the caller's transaction may see it (33).
// The holder moves the bytes between the pipe and the block one piece at a time. Layout:
// format_messages.md ("Large-object pipes").
#pragma once
#include <stdint.h>

struct RpcPipe;

constexpr int RPC_SVC_LOBLET_ALLOC_BLKS = 31;
constexpr int RPC_SVC_LOBLET_WRITE_DATA = 32;
constexpr int RPC_SVC_LOBLET_READ_DATA = 33;

// got: the pieces granted (0 and out untouched unless the result is 0). 0 or 1132.
int rpc_loblet_alloc_blks(uint16_t node, uint32_t sto, long long* out, int n, int& got);
// Writes len bytes into the n pieces at poss (the first from its offset); written gets
// the bytes written whatever the result; on 0 the copies the pieces reached become
// participants, one acknowledgement each. 0 or 1132.
int rpc_loblet_write_data(uint16_t node, uint32_t sto, const long long* poss, int n, const char* data, int len,
                          int& written, int flags);
// Reads up to len bytes from the n pieces at poss into buf; the bytes received.
int rpc_loblet_read_data(uint16_t node, uint32_t sto, const long long* poss, int n, char* buf, int len);

// Registers the three services and puts the senders into storage's lob_clu_ops (their
// entries only). Boot (init_upd_comm).
void install_rrow_lob_pipe();
