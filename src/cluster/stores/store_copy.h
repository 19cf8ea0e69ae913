// store_copy.h: copies of whole stores between nodes over pipes: the full copy of a
// store onto another node's copy (service 3), the reading duplicate of a store in a
// temporary store of another node (service 4), and the bulk-loaded memory store written
// onto a copy of its global store (service 45, or on this node without a pipe). The
// block stream of a chunk (`send_store` / `receive_store`) carries every block image of
// the chunk and the out-of-chunk overflow data of its heap rows. Design:
// cluster/stores/DESIGN-stores.md ("Store copies").
#pragma once
#include <stdint.h>

struct Block;
struct MStore;
struct RpcPipe;
struct Store;

constexpr int RPC_SVC_REPLICATE_STORE = 3;
constexpr int RPC_SVC_BUILD_STORE_DUP = 4;
constexpr int RPC_SVC_REPLICATE_MEM_STORE = 45;
// The work buffer of each side of a chunk stream: one tuple's overflow data.
constexpr int STORE_COPY_WORK_SIZE = 65536;
// The source store's locks held for a whole copy (with the store number), and their wait.
constexpr uint64_t STORE_COPY_LOCK_A = 0x6000000000000000ull;
constexpr uint64_t STORE_COPY_LOCK_B = 0x7000000000000000ull;
constexpr int STORE_COPY_LOCK_WAIT_MS = 5000;

// Copies local store sto onto node (service 3), into its store target_sto when that is
// a usable copy of the same global store, else into a new one. The copy's local store
// number there, 0 on failure (locks not granted in 5 s, the target refused, the pipe
// failed); copied is set when the chunk was sent. The source stays in state 2 after a
// success; a failure puts its state back.
uint32_t replicate_store(uint32_t sto, int node, uint32_t target_sto, bool& copied);
// Builds a reading duplicate of local store sto on node (service 4); on success bit
// node - 1 of the store's duplicate mask is set.
bool build_store_dup(uint32_t sto, int node);
// Writes a memory store onto local store sto of node (service 45): the answer, 0 when
// refused or failed.
uint32_t replicate_memory_store(MStore* ms, uint32_t gsto, uint16_t node, uint32_t target_sto);
// The same onto local store sto of this node: sto, or 0 when it is no copy of gsto.
// Raises ERR_BLK_ERROR when the disk write fails.
uint32_t repli_local_memory_store(MStore* ms, uint32_t gsto, uint32_t sto);

// The chunk stream: every block of the chunk, each followed by the overflow records of
// its heap tuples whose data lies outside the chunk and a u16 0. Both raise ERR_BLK_ERROR at level 7 for a
// block that cannot be latched; receive_store raises ERR_RPC_PARAM_BAD for a block or record that
// does not fit this node's block format.
void send_store(RpcPipe* pipe, Store* store);
void receive_store(RpcPipe* pipe, Store* store);
// Rows copied from another node carry no before image, transaction id 1 and lock id 1:
// resets the transaction fields of the rows of one block image (heap, index-organised
// and large-object index blocks; other types are left alone). A tuple outside the block's
// data area is traced ("BLK_ERR") and left alone.
void reset_rows_trans(Store* store, int blk, Block* block);

// Registers services 3, 4 and 45 and installs the memory-store copies in the table-row
// roads. Boot (init_upd_comm).
void install_store_copy();
