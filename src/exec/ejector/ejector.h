// ejector.h: the ejectors, the node-local workers of a distributed plan: `DataEj` (pipes
// of packed rows between ejectors under a credit window, distribution of rows over the
// consumers, end and error signalling), the registry by (query id, step, unit), the
// handlers of the ejector messages 51 to 56, start, cancel with receipts, node death and
// the kill of a waiting thread. Messages leave through the send seam `ej_msg_ops`, which
// the cluster installs at start. Design: exec/DESIGN-distributed.md "Ejectors"; wire layouts:
// exec/ejector/format_ej_messages.md.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "core/relaxed_cell.h"
#include "types/value.h"

struct CharSet;
struct Eval;
struct MemCtx;
struct MsgBuff;
struct SRow;
struct Thd;
struct XList;

// ---- message layouts (offsets from the start of the message; little-endian)
// CAUTION: peers speak these; format_ej_messages.md changes with them.
constexpr int EJ_MSG_DATA = 51;
constexpr int EJ_MSG_END = 52;
constexpr int EJ_MSG_RECPT = 53;
constexpr int EJ_MSG_SIGNAL = 54;
constexpr int EJ_MSG_CANCEL_RESP = 55;
constexpr int EJ_MSG_ERROR = 56;
constexpr int EJ_OFF_TYPE = 2;   // u8 message type (transport header)
constexpr int EJ_OFF_SRC = 6;    // u16 source node (transport header)
constexpr int EJ_OFF_DST = 8;    // u16 target node (transport header)
constexpr int EJ_OFF_LEN = 16;   // u32 message length (transport header)
constexpr int EJ_OFF_QID = 24;   // u64 query id, every ejector message
constexpr int EJ_DATA_HDR = 42;  // data message: rows from here; repeated by every continuation
constexpr int EJ_END_LEN = 48;
constexpr int EJ_RECPT_LEN = 40;
constexpr int EJ_SIGNAL_LEN = 48;
constexpr int EJ_CANCEL_RESP_LEN = 40;
constexpr int EJ_ERROR_LEN = 40;
// Signals of message 54.
constexpr int EJ_SIG_START = 11;
constexpr int EJ_SIG_NONE = 12;
// Many-node call code of the cancel.
constexpr int EJ_RMC_CANCEL = 27;

// Ejector kinds tested by the registry (node tags of nodes/nodes.h).
constexpr int EJ_TAG_WITH_QRY = 872;
constexpr int EJ_TAG_FILTER = 874;
constexpr int EJ_TAG_RESULT = 875;
constexpr int EJ_TAG_CHAINED_SUBQRY = 876;

// Registry geometry.
constexpr int EJ_HASH_SIZE = 1024;
constexpr int EJ_STRIPE_MAX = 256;

// Thread wait states of the ejector waits.
constexpr int16_t EJ_WAIT_ROWS = 21;
constexpr int16_t EJ_WAIT_CREDIT = 22;
constexpr int16_t EJ_WAIT_CANCEL = 23;

// ---- the send seam (the cluster transport; tests install a loop-back fake)
// Buffers are the transport's message buffers, opaque here: the ejectors write the bytes
// `bytes` gives and the transport owns a buffer from `post` on.
struct EjMsgOps {
    MsgBuff* (*alloc)(int lane);       // a zeroed large buffer sent on lane (-1: the thread's own)
    uint8_t* (*bytes)(MsgBuff* buff);  // the message bytes (header first)
    MsgBuff** (*link)(MsgBuff* buff);  // the link that queues a whole message in an in-pipe
    MsgBuff** (*next_frag)(MsgBuff* buff);  // the continuation of a chained message
    // Sends a closed message (or chain) to node; this node's messages are handled at once
    // on the calling thread. Raises ERR_NO_SUPPORT when no transport can reach the node.
    void (*post)(uint16_t node, MsgBuff* buff);
    // The same from a receiving thread, which must never wait for a send window: the
    // post runs later on a worker.
    void (*post_later)(uint16_t node, MsgBuff* buff);
    void (*release)(MsgBuff* buff);  // frees a buffer and its continuations
    // One buffer holding the whole chained message (current memory context), or null when
    // the pieces do not form a sound message; the chain stays the caller's.
    MsgBuff* (*join)(MsgBuff* head);
    // The cancel call to nodes[0..n-1] with (query id, cookie): each answering node's
    // count in counts[i] (0 when it did not answer). Never raises.
    void (*cancel_call)(const uint16_t* nodes, int n, uint64_t query, uint64_t cookie, uint8_t* counts);
};
// The table in force; the default reaches this node only (others: ERR_NO_SUPPORT).
extern const EjMsgOps* ej_msg_ops;
extern const EjMsgOps ej_msg_ops_default;

// ---- pipes
// One in-pipe (numbers count from 1). The queue, pending count and waiter change only under
// the ejector's stripe mutex; cur, prev and off belong to the reading thread.
struct EjInPipe {
    int32_t pending;  // producers whose end message has not arrived
    uint32_t off;     // read offset in the current message's rows
    MsgBuff* head;    // queue of whole messages, oldest first
    MsgBuff* tail;
    MsgBuff* cur;     // the message being read (the queue's head while read)
    MsgBuff* prev;    // the last message read to its end: rows handed out from it stay valid
    Thd* waiter;      // the reader waiting for rows
};
// One out-pipe (indexes count from 0). Credits, closed and waiter change only under the
// stripe mutex; buf and used belong to the writing thread.
struct EjOutPipe {
    uint16_t node;    // consumer's node
    uint8_t lpu;      // consumer's unit
    uint8_t credits;  // messages that may still be sent unread
    uint32_t used;    // bytes of rows in the filling buffer
    RelaxedCell<uint8_t> closed;  // the consumer reads no more (a receipt with the gone
                                  // flag, under the registry's stripe; the writer reads it unlocked)
    MsgBuff* buf;     // the filling buffer
    Thd* waiter;      // the writer waiting for a credit
};

// ---- the ejector
struct DataEj {
    // The common head of every kind: query id, step, consumer step and unit, the consumer
    // in-pipe, distribution mode, character set, the consumer list (npe {node, unit}
    // pairs) or the single consumer of mode 6, distribution keys, targets and filter; out-pipes
    // are made here (one to aim_pe in mode 6, else one per element in list order), in-pipes
    // by the kind (make_in_pipes). Memory: the object and its arrays come from ej_alloc
    // (task memory); `mem` is set by a creator that rebuilt expressions for it.
    DataEj(int tag, uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
           int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
           Eval** targets, Eval* filter);
    virtual ~DataEj();
    DataEj(const DataEj&) = delete;
    DataEj& operator=(const DataEj&) = delete;

    virtual void execute(char* ws);  // base: nothing
    virtual void clear(char* ws);    // releases what the pipes hold (and a chained ejector)
    virtual void chain_proc(char* ws, SRow* row);
    virtual void chain_over();
    virtual void on_signal(int signal);
    // Whether this ejector cannot finish without node (its producers live there): a node's
    // death then fails it with 1125 as it fails the queries that node issued.
    virtual bool depends_on_node(uint16_t) { return false; }

    // Makes n in-pipes, each expecting `senders` producers.
    void make_in_pipes(int n, int senders);
    // Appends len raw bytes to out-pipe p (with a u32 hash before them in the second form).
    void eject_data(int p, const void* data, int len);
    void eject_data(int p, uint32_t hash, const void* data, int len);
    // Sends one packed row of len bytes by the distribution mode (or to the chained ejector).
    void eject_srow(char* ws, SRow* row, int len);
    void end_eject();
    void eject_error(int level, int code);
    void eject_signal(int signal);
    // Records error code (level 3) unless cancelled, and wakes the ejector's waiting thread.
    // Takes the stripe mutex.
    void abort(int code);
    // Targets over the row slots, packed and sent with eject_srow.
    void eject_result(char* ws);
    // Next row of in-pipe n (from 1), null at the end of all its producers' data; raises
    // the recorded error, ERR_RPC_PARAM_BAD for a row that does not fit its message.
    SRow* get_srow(int n);
    SRow* get_srow(int n, uint32_t& hash);
    bool get_data(int n, long long& value);
    // Takes one credit of out-pipe p, waiting while there is none.
    void check_flow_wind(EjOutPipe* p);
    // Raises the recorded error, if any.
    void raise_if_error();

    int32_t tag;
    uint32_t stripe = 0;       // registry lock stripe
    MemCtx* mem = nullptr;     // link memory of the rebuilt expressions (owned), or null
    DataEj* next = nullptr;    // registry bucket chain
    DataEj* chain = nullptr;   // chained ejector that takes this one's rows
    uint64_t query_id;
    uint64_t cancel_cookie = 0;  // canceller's record, echoed in the cancel receipt
    uint16_t home_node = 0;      // transaction home; a cancel sets the cancelling node
    uint16_t step;
    uint16_t aim_step;
    int16_t charset_id;
    // The database character set of the thread that made the ejector (null: none): the
    // task that runs it compares texts under that collation, as the statement does.
    CharSet* db_charset = nullptr;
    uint8_t running = 0;      // handed to a task (never cleared)
    uint8_t ended_early = 0;  // this ejector or one upstream stopped reading early
    uint16_t aim_pipe;
    uint8_t lpu;
    uint8_t eje_mode;
    int8_t err_level = 0;
    int16_t err_code = 0;  // 0 none, 11 cancelled, 1125 a node of the query died
    // transaction the ejector works in (0: none); set by its creator
    uint64_t trans_id = 0;
    uint64_t parent_trans_id = 0;
    int32_t sp_level = 0;
    uint32_t cmd_id = 0;
    int32_t iso_level = 0;
    uint8_t defer_begin = 0;
    uint8_t read_only = 0;
    int32_t work_len = 0;  // workspace bytes the task gives execute and clear
    int32_t row_len = 0;   // bytes of the row get_srow returned last
    uint16_t pe_num;
    uint16_t in_num = 0;
    uint16_t out_num = 0;
    uint16_t key_num;
    uint16_t rr_next = 0;  // round-robin counter of modes 5 and 8
    OMVar row_cell{};      // the packed row made last
    int32_t target_num;
    OMVar* target_cells = nullptr;
    Eval** targets;
    Eval* join_filter = nullptr;
    Eval* filter;
    Eval** keys;
    EjInPipe* in_pipes = nullptr;
    EjOutPipe* out_pipes = nullptr;

private:
    void append_bytes(int p, bool with_hash, uint32_t hash, const void* data, int len);
    void send_long(EjOutPipe& op, int p, bool with_hash, uint32_t hash, const uint8_t* data, int len);
    void post_filled(EjOutPipe& op, int p);
    const uint8_t* next_item(int n, bool with_hash, uint32_t* hash, int fixed, int* size);
    void finish_message(EjInPipe& ip);
    uint32_t key_hash(char* ws);
};

// An ejector that others use by pin instead of running it (the part of a WITH query,
// tag 872): readers and the prepare call use it from other threads while it is
// registered, so whoever unregisters it leaves its destruction to the last user.
struct PinnedEj : DataEj {
    using DataEj::DataEj;
    int32_t users = 0;    // pins of a prepare or a reader; guarded by its registry stripe
    uint8_t dropped = 0;  // unregistered: the last user to unpin destroys it
};

// Allocation of ejectors: zeroed task memory; ej_destroy runs the destructor, frees `mem`
// and the object. ej_new frees the place again when the constructor raises.
void* ej_alloc(size_t n);
template <class T, class... A>
T* ej_new(A&&... a) {
    void* at = ej_alloc(sizeof(T));
    try {
        return new (at) T(static_cast<A&&>(a)...);
    } catch (...) {
        mc_free(at);
        throw;
    }
}
void ej_destroy(DataEj* ej);

// A fresh query id: this node in the top 16 bits, a process-wide 48-bit sequence below, so
// ids of different nodes never meet and the issuing node reads back as id >> 48.
uint64_t ej_new_query_id();
inline int ej_query_node(uint64_t query_id) { return int(query_id >> 48); }

// ---- registry
extern pthread_mutex_t eje_hash_spins[EJ_STRIPE_MAX];
extern pthread_mutex_t eje_mutex;  // held by the index join around its index scan's init
// The boot (once, through exec/init/exec_init.h) and tests: stripes from
// "cata_parti_num", the cancel list, the task kind 8 handler. Idempotent.
void init_eject_system();
void reg_ejector(DataEj* ej);
void unreg_ejector(DataEj* ej);
// The newest ejector registered under the key, or null (no lock held on return).
DataEj* get_data_ej(uint64_t query_id, uint16_t step, uint8_t lpu);
// The pinned part (tag 872) registered under the key with one more pin, or null when
// there is none; every pin is given back with ej_part_unpin, which destroys a part
// already unregistered when its last pin goes.
PinnedEj* ej_part_pin(uint64_t query_id, uint16_t step, uint8_t lpu);
void ej_part_unpin(PinnedEj* part);
// Unregisters the part under the key (when there is one) and destroys it now, or when its
// last user unpins it.
void ej_part_drop(uint64_t query_id, uint16_t step, uint8_t lpu);
// Starts a registered ejector of this node as a task, if it is not running yet.
void on_fire_ejector(uint64_t query_id, uint16_t step, uint8_t lpu);
// The start signal to every ejector of the list (EjeNode entries).
void fire_ejectors(XList* list, uint64_t query_id);
// Cancels the query's ejectors on the distinct live nodes of the list and of the PE array
// (npe {node, unit} pairs) and returns once every running one has stopped. Never raises.
void cancel_ejectors(XList* list, int npe, const int16_t* pes, uint64_t query_id);
// The cancel on this node: the count of running ejectors that will send a receipt.
int on_cancel_ejector(uint64_t query_id, uint16_t canceller, uint64_t cookie);

// Handlers of the messages (called by the transport's dispatcher on its receiving
// thread): deliver_eje_data keeps or frees the buffer; the others leave it to the caller.
void deliver_eje_data(MsgBuff* buff);
void on_msg_eje_end(MsgBuff* buff);
void on_msg_eje_recpt(MsgBuff* buff);
void on_msg_eje_signal(MsgBuff* buff);
void on_msg_eje_cancel_resp(MsgBuff* buff);
void on_msg_eje_error(MsgBuff* buff);

// A node died: collectors that depend on it and ejectors of queries it issued fail with
// 1125; cancels stop waiting for its receipts.
void eje_on_node_dead(uint16_t node);
// The kill of a transaction whose thread waits in an ejector pipe (wait state 21 or 22):
// the ejector gets ERR_ABORT at level 4 and the thread wakes; in a cancel wait (23) the thread is released.
void abort_eje_waiter(Thd* thd, uint64_t trans_id);
void abort_eje_cancel_waiter(Thd* thd, uint64_t trans_id);

// Body of a task of kind 8 (installed by init_eject_system).
void run_ejector_task(void* data);
