// gstore_pipe.h: the global-store tables between nodes: the whole table of a group copied
// to a node that starts (service 5), every record a node holds (service 6) and one chain
// (service 7). Storage owns what is read and saved; the cluster carries the bytes through
// `gsto_table_ops` and its pipe services, which call the serving halves here. Records
// cross as their 72-byte images (gstore_encode); a record whose number is 0 ends a list.
// Layouts: cluster/format_messages.md.
#pragma once
#include <stdint.h>

struct GStore;

constexpr int SVC_SYNC_GSTORES = 5;
constexpr int SVC_GET_GSTORES = 6;
constexpr int SVC_LOAD_GSTORES = 7;

// Where a serving half writes: bytes, and (service 5) the end, which flushes and waits
// for the asking node's acknowledgement while the group is still held.
struct GstoOut {
    void (*write)(void* ctx, const void* data, int n);
    void (*finish)(void* ctx);
    void* ctx;
};
// Service 5 for group index i (group i + 1): u32 the chunk count of the group's GSYS
// space, every record of the group's table whose number is not 0 (free ones too), a zero
// record, then finish, all under the group lock X and the table's mutex. A group whose
// GSYS space is not open here answers chunk count 0 and the zero record alone.
void gstore_serve_sync(uint32_t group_index, const GstoOut& out);
// Service 6: every record with a number and at least one copy of the groups whose GSYS
// space is open here, read without locks, then a zero record.
void gstore_serve_held(const GstoOut& out);
// Service 7: the chain from n, each record that exists and has copies (read under the
// cache's read lock), then a zero record.
void gstore_serve_chain(uint32_t n, const GstoOut& out);

// What the asking side of service 5 hands the cluster for one group: the serving node's
// chunk count, then each record in turn.
struct GstoTableSink {
    void (*chunks)(void* ctx, int count);
    void (*record)(void* ctx, GStore& rec);
    void* ctx;
};
struct GstoTableOps {
    // Pulls group index i's table from node into sink and acknowledges it; false when no
    // pipe could be opened (the group is skipped). Errors of the exchange are raised.
    bool (*pull)(int node, uint32_t group_index, const GstoTableSink& sink);
    // Service 6 at node (another node): hands visit every record that node holds, up to
    // the zero record (once visit answers false the rest is read and passed over); false
    // when no pipe could be opened. Errors of the exchange are raised.
    bool (*held)(int node, bool (*visit)(const GStore& g, void* arg), void* arg);
};
// Installed by the cluster; the default opens no pipe for service 5 (every group is
// skipped) and refuses service 6 (ERR_NO_SUPPORT).
extern const GstoTableOps* gsto_table_ops;
extern const GstoTableOps gsto_table_ops_default;
