// table_count_ops.cpp: the default table of the row counts' up-calls: the pipe that
// serves this node's own requests in the calling thread, no table opened by id until the
// catalog installs it, and the index-organised tables' counts, which live above the table
// descriptor (table_rownum.h).
#include <string.h>

#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/iot/iot.h"
#include "storage/table/table_rownum.h"

// --- the default pipe: this node's handlers in the calling thread (cluster/count_pipe
// installs the pipes that reach the other nodes)

struct CountPipe {
    int svc;
    std::vector<uint8_t> req;
    uint8_t ans[COUNT_ANSWER_MAX];
    int ans_len = 0, ans_pos = 0;
};

namespace {

CountPipe* d_begin(int node, int svc) {
    // a process without the transport reaches no other node
    if (node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    CountPipe* p = new CountPipe;
    p->svc = svc;
    return p;
}
void d_send(CountPipe* p, const void* bytes, int n) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    p->req.insert(p->req.end(), b, b + n);
}
void d_flush(CountPipe* p) {
    const int n = int(p->req.size());
    p->ans_len = p->svc == SVC_COUNT_ROWNUM ? _rpc_count_rownum(my_node_id, p->req.data(), n, p->ans)
                                            : _rpc_count_statis_info(my_node_id, p->req.data(), n, p->ans);
    p->ans_pos = 0;
    p->req.clear();
}
void d_read(CountPipe* p, void* out, int n) {
    if (n < 0 || n > p->ans_len - p->ans_pos) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    memcpy(out, p->ans + p->ans_pos, size_t(n));
    p->ans_pos += n;
}
void d_end(CountPipe* p) { delete p; }
Table* d_open_table(int, int) {
    // a process without the catalog's table manager opens no table; init_table_mgr
    // installs opening by id (lock mode IS)
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
void d_close_table(Table*) {}
// Index-organised lets keep their counts like heap stores: the sum over the lets.
long long d_iot_row_num(Table* t, bool own, bool strict) { return iot_table_row_num(t, own, strict); }
void d_iot_statis_info(Table* t, unsigned long long& changes, unsigned long long& rows) {
    iot_table_statis_info(t, changes, rows);
}

}  // namespace

const TableCountOps table_count_ops_default = {d_begin,
                                               d_send,
                                               d_flush,
                                               d_read,
                                               d_end,
                                               d_end,
                                               d_open_table,
                                               d_close_table,
                                               d_iot_row_num,
                                               d_iot_statis_info,
                                               iot_table_row_num_here};
const TableCountOps* table_count_ops = &table_count_ops_default;
