// batch_call.h: batched remote calls: one thread adds many small calls to many nodes,
// packed into one request message per node (type 48), answered item by item (49) or
// refused whole (50); each answer item goes to a callback the caller named by id. The
// batch is found by an opaque id (slot and generation), never an address. Design:
// cluster/DESIGN-transport.md ("Batched calls") and format_messages.md.
#pragma once
#include <pthread.h>
#include <stdint.h>

struct MsgBuff;
struct Thd;

constexpr int RBC_ID_MAX = 11;       // call ids 1 to 11
constexpr int RBC_ARG_HEAD = 16;     // callback id (u64) and the caller's own 8 bytes
constexpr int RBC_RESULT_MAX = 32767 - RBC_ARG_HEAD;  // results of one item, after the head
constexpr int RBC_CALLBACKS = 64;

// The handler of a call id on the target node: reads the call data (n bytes, the 16-byte
// head first), writes its results (at most room bytes) to out and returns their length.
typedef int (*RbcHandler)(int src_node, const uint8_t* data, int n, uint8_t* out, int room);
// Registers (null clears) the handler of a call id 1 to 11; a request holding a call
// without one is refused whole with ERR_NO_SUPPORT.
void rbc_set_handler(int id, RbcHandler h);

// An answer item on the calling node: data is the echoed 16-byte head and the results.
typedef void (*RbcCallback)(int node, const uint8_t* data, int len, int id);
// Registers a callback; its id (1 to 64) goes into the first 8 bytes of each call's data.
int rbc_callback_register(RbcCallback cb);
void rbc_callback_unregister(int cb_id);
// Writes the 16-byte head of a call's data: callback id and the caller's own value.
void rbc_arg_head(uint8_t* out, int cb_id, uint64_t user);

// One batch, made on the caller's stack before its first call.
struct RbcCtl {
    struct Slot {
        uint32_t sent;      // requests sent to the node
        uint32_t answered;  // requests answered (or counted so on the node's failure)
        bool waits;         // the caller waits for this node's answers (state 17)
        bool failed;        // the node failed: its calls are dropped
        MsgBuff* req;       // the request being filled (first fragment), or null
        MsgBuff* cur;       // its last fragment
    };
    Thd* owner;
    int node_cnt;           // slots: node n is slot n - 1
    uint32_t tag;           // call tag of this batch; 0 once it ended
    int posted = 0, answered = 0;
    int err_level = 0, err_no = 0;  // the last error recorded
    bool strict;            // at most one unanswered request per node, else 4
    bool cont;              // keep calling after an error (and raise nothing at the end)
    Slot* slots;
    // internal
    int reg_slot = -1;
    uint32_t reg_gen = 0;
    int busy = 0;           // answers inside their callbacks
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;

    RbcCtl(bool strict_flag, bool continue_flag);
    // Frees every request still unsent (a batch given up by an error) and the slots.
    ~RbcCtl();
    RbcCtl(const RbcCtl&) = delete;
    RbcCtl& operator=(const RbcCtl&) = delete;
};

// Adds one call (data: the 16-byte head and the arguments, at most 253 bytes keep a
// request in one datagram). A node that is 0 or not alive fails its slot with ERR_NODE_FAILED.
// May wait (state 17) for the node's earlier requests to be answered.
void rbc_add_call(RbcCtl* ctl, int node, int id, const void* data, int n);
// Sends what is pending, waits (state 18) until every request is answered or its node
// failed; raises the recorded error unless the batch continues after errors.
void rbc_call_end(RbcCtl* ctl);

// The node-death hook: the batches waiting on node fail.
void rbc_on_node_dead(int node);
// The kill of a thread waiting on its batch: every slot failed, the wait ends with ERR_ABORT at level 4.
void abort_rbc_waiter(Thd* thread);
// Registers the request, answer and error handlers. Boot (init_upd_comm).
void install_batch_calls();
