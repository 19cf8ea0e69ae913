// lob_clu.h: what large-object access asks of the cluster: the store-level steps of a let
// whose major copy is on another node, run there by a one-node call or a pipe. Each
// entry takes the holder's node and its local store number and answers as the local
// step does (0, or LOBLET_NOT_MAJOR when that copy is no longer the major one). The
// cluster installs its senders at start; the default refuses (ERR_NO_SUPPORT). Tests point the
// table at fakes.
#pragma once
#include <stdint.h>

struct LobCtlRec;

struct LobCluOps {
    // loblet_open_lob; ctl is all zero on LOBLET_NOT_MAJOR.
    int (*open_lob)(uint16_t node, uint32_t sto, long long addr, LobCtlRec& ctl, bool for_write);
    // loblet_save_lob_ctl for the caller's transaction.
    int (*save_lob_ctl)(uint16_t node, uint32_t sto, LobCtlRec* ctl, int flags);
    // loblet_alloc_blks by a one-node call (a few pieces) and by a pipe (100 or more).
    int (*alloc_blks)(uint16_t node, uint32_t sto, long long* out, int n, int& got);
    int (*alloc_blks_pipe)(uint16_t node, uint32_t sto, long long* out, int n, int& got);
    int (*init_meta)(uint16_t node, uint32_t sto, long long pos);
    int (*get_lob_meta_idx)(uint16_t node, uint32_t sto, long long pos, int j, long long& out);
    int (*reg_lob_idx)(uint16_t node, uint32_t sto, long long pos, int first, const long long* entries, int n);
    int (*get_lob_idx)(uint16_t node, uint32_t sto, long long pos, int first, long long* out, int n);
    int (*free_blks)(uint16_t node, uint32_t sto, const long long* poss, int n);
    // loblet_write_data over a pipe for the caller's transaction; written gets the bytes
    // written whatever the result.
    int (*write_data)(uint16_t node, uint32_t sto, const long long* poss, int n, const char* data, int len,
                      int& written, int flags);
    // loblet_read_data over a pipe: the bytes received (at most len).
    int (*read_data)(uint16_t node, uint32_t sto, const long long* poss, int n, char* buf, int len);
};
extern const LobCluOps* lob_clu_ops;
extern const LobCluOps lob_clu_ops_default;
