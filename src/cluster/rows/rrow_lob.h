// rrow_lob.h: the store-level steps of large objects on a LOB let whose major copy is
// held by another node, as one-node calls (codes 109 to 116): opening and saving a
// control record for the caller's transaction (109, 110, which carry its header and make
// the holder a participant), and, outside any transaction, allocating and freeing pieces,
// formatting an index piece and reading and writing its entries. Each sender answers as
// the local step does: 0, or LOBLET_NOT_MAJOR (1132) when that copy is no longer the
// major one. Layout: format_messages.md ("Large-object calls").
#pragma once
#include <stdint.h>

struct LobCtlRec;
struct MsgBuff;

constexpr int RFC_LOBLET_OPEN_LOB = 109;
constexpr int RFC_LOBLET_SAVE_LOB_CTL = 110;
constexpr int RFC_LOBLET_ALLOC_BLKS = 111;
constexpr int RFC_LOBLET_INIT_META = 112;
constexpr int RFC_LOBLET_GET_LOB_META_IDX = 113;
constexpr int RFC_LOBLET_REG_LOB_IDX = 114;
constexpr int RFC_LOBLET_GET_LOB_IDX = 115;
constexpr int RFC_LOBLET_FREE_BLKS = 116;

// ctl gets the holder's 120 bytes whatever the result (all zero on 1132).
int rfc_loblet_open_lob(uint16_t node, uint32_t sto, long long addr, LobCtlRec& ctl, bool for_write);
// On 0 the copies the save reached become participants, one acknowledgement each.
int rfc_loblet_save_lob_ctl(uint16_t node, uint32_t sto, LobCtlRec* ctl, int flags);
// got: the pieces granted (0 and out untouched unless the result is 0).
int rfc_loblet_alloc_blks(uint16_t node, uint32_t sto, long long* out, int n, int& got);
int rfc_loblet_init_meta(uint16_t node, uint32_t sto, long long pos);
// out gets the entry whatever the result (0 on 1132).
int rfc_loblet_get_lob_meta_idx(uint16_t node, uint32_t sto, long long pos, int j, long long& out);
int rfc_loblet_reg_lob_idx(uint16_t node, uint32_t sto, long long pos, int first, const long long* entries, int n);
int rfc_loblet_get_lob_idx(uint16_t node, uint32_t sto, long long pos, int first, long long* out, int n);
int rfc_loblet_free_blks(uint16_t node, uint32_t sto, const long long* poss, int n);

// Registers the handlers and puts the senders into storage's lob_clu_ops (the entries
// of this family only). Boot (init_upd_comm).
void install_rrow_lob();
