// gstore_notice.h: the receiving side of global-store changes sent by a group master to
// its backup (appliers of calls 33-36 and 128), the batch calls 3, 5, 6 and 11, the gstore
// notice (message type 22) and the registered system operations. The cluster's handlers
// call these once the transport exists; a notice this node sends to itself is handled at
// once. Design: storage/gstore/DESIGN-gstore.md "Global stores" (G9).
#pragma once
#include <stdint.h>

#include <atomic>

struct GStore;

// Kind-4 gstore notice (one unusable copy): u32 gstore at 32, u16 node at 36, u32 store
// at 40, 44 bytes in all (the kind-6 layout is in gstore_seam.h).
constexpr int GSTO_NOTICE_COPY_BAD = 4;
constexpr int GSTO_NOTICE_COPY_LEN = 44;

void on_sync_create_gstore(GStore& anchor, GStore& rec);
void on_sync_drop_gstores(uint32_t n);
void on_sync_dupli_gstore(uint32_t n, uint64_t mask);
void on_sync_encry_gstores(uint32_t head, int encry);
// Batch calls 3, 5, 6 and 11 (the argument with its 16-byte header); the answer length.
int on_rbc_drop_dup(const uint8_t* arg, int len);
// Batch call 11: encipher this node's copy, the store number at 16 and the encryptor id
// at 20 (encry_store), as the group master asks after it changed a chain's encryptor.
int on_rbc_encry_store(const uint8_t* arg, int len);
int on_rbc_sync_gstore(const uint8_t* arg, int len);
int on_rbc_renew_gstore(const uint8_t* arg, int len);
// A gstore notice of kind 4 or 6 from node sender; the number of copies marked invalid. A
// kind-4 notice is acted on only when its node field is the sender. A kind-6 notice
// lowers space_error_msg_num by one when it is done (never below 0).
int on_msg_gsto_not(int sender, const uint8_t* msg, int len);
// Kind-6 notices (a failed tablespace) received and not yet handled: while above 0 the
// repair of copies and their migration stop, so that the failed copies are marked first.
extern std::atomic<int> space_error_msg_num;
// Counts a notice on its arrival, before it is queued for on_msg_gsto_not (kind 6 only).
void count_gsto_notice(const uint8_t* msg, int len);

// Registered system operations (kinds of the queue's entries).
enum SysOpKind : int {
    SYS_OP_APPEND = 1,
    SYS_OP_DROP = 2,
    SYS_OP_TRUNC = 3,
    SYS_OP_MODIFY = 4,
    SYS_OP_SPLIT_BT = 5,
    SYS_OP_SPLIT_RT = 8,
};
// The next operation id of this master (the first after a start is 1; 0 = not registered).
uint32_t next_sys_op_id();
void on_reg_append_gstore(uint32_t id, GStore& anchor, GStore& head, GStore& tail, GStore& rec);
// A drop (both records written now, the second's number and key kept) and a truncate
// (the record written now).
void on_reg_drop_gstore(uint32_t id, GStore& a, GStore& b);
void on_reg_trunc_gstore(uint32_t id, GStore& rec);
void on_reg_modify_gstore(uint32_t id, GStore& rec);
void on_rereg_modify_gstore(uint32_t id, GStore& rec);
// A let split (kinds 5 to 8): its two records are saved at unregistration.
void on_reg_split(uint32_t id, int kind, GStore& split, GStore& made);
void on_unreg_sys_oper(uint32_t id);
// The partner died: every entry goes, none applied.
void cleanup_sys_operations();
int sys_op_count();
// The record of the first kind-4 entry with id (tests).
bool sys_op_record(uint32_t id, GStore& out);
