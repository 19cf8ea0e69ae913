// gdl_interim.cpp: the deadlock checker's cluster steps (control codes 8 and 9 of
// message type 21, node death) until the transport and the proxies exist. On a single
// node no transaction has parts elsewhere and no node dies, so none of them is reached.
#include "core/error.h"
#include "txn/deadlock.h"

// interim: participants and proxies are not built; another node cannot be asked
void send_gdl_lock_requests(TransCtl*, uint16_t, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: proxies are not built; a request from another node cannot be served
void on_gdl_lock_request(int, uint16_t, uint64_t, uint16_t, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: the node-death take-over is not built
void lock_on_node_dead(uint16_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
