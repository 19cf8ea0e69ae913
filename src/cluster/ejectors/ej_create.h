// ej_create.h: the creation of ejectors on other nodes: the frame every kind's creation
// request shares (the common block, the transaction header, the one-node and many-node
// senders, the handler that rebuilds a request into a registered ejector), and the filter
// ejector's own calls (one-node code 132, many-node code 6). Each kind writes and reads
// only its own fields through an `EjCreKind`. Design: cluster/ejectors/DESIGN-ejectors.md "Ejector
// creation"; layout: format_messages.md "Ejector creation".
#pragma once
#include <stdint.h>

#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/memctx.h"
#include "exec/ejector/ejector.h"

struct DataEj;
struct Eval;
struct MsgBuff;
struct RObjTab;
struct TransHdr;

// Call codes of the filter ejector.
constexpr int EJ_RFC_CRE_FILTER = 132;
constexpr int EJ_RMC_CRE_FILTER = 6;

// The common fields of a creation request (the sender's view; the handler gets the same
// back in an `EjCreHead` whose arrays live in the new ejector's memory).
struct EjCreHead {
    uint64_t query;
    uint16_t step;
    uint16_t aim_step;
    uint16_t aim_pipe;  // the consumers' in-pipe, from 1
    uint8_t lpu;        // one-node: the target's unit; many-node: each entry's own
    int16_t charset_id;
    int32_t mode;  // distribution mode of the new ejector's output
    int32_t npe;   // consumers: npe {node, unit} pairs
    const int16_t* pes;
    PE aim_pe;  // the single consumer of mode 6
    int32_t key_num;
    Eval** keys;  // null: key_num empty expressions travel
    int32_t target_num;
    Eval** targets;
    Eval* filter;
};

// What one kind adds to the frame. The writers run on the sender (ws is the executing
// plan's workspace), the readers on the handler with the new ejector's memory current;
// `tab` resolves the object numbers of plans and expressions. Hooks a kind has no fields
// for stay empty: the common order is common block, [transaction header], own fields
// (one-node) and [transaction header], common block, own fields (many-node).
struct EjCreKind {
    bool with_trans = false;  // the request carries the sender's transaction
    // one-node only: fields before the common block
    virtual void put_before(char*, MsgBuff*&) {}
    virtual void get_before(MsgBuff*, RObjTab*) {}
    // many-node only: fields between the consumer list and the key count
    virtual void put_after_pes(char*, MsgBuff*&) {}
    virtual void get_after_pes(MsgBuff*, RObjTab*) {}
    // one-node only: fields between the common block and the transaction header
    virtual void put_after_common(char*, MsgBuff*&) {}
    virtual void get_after_common(MsgBuff*, RObjTab*) {}
    // the kind's own fields, last
    virtual void put_own(char*, MsgBuff*&) {}
    virtual void get_own(MsgBuff*, RObjTab*) {}
    // The ejector of the request, constructed (ej_new) from the common fields and what
    // the readers kept; the frame sets its memory, transaction and workspace after.
    virtual DataEj* build(const EjCreHead&) { return nullptr; }
    virtual ~EjCreKind() = default;
};

// ---- senders: return once the ejectors are registered, or raise. (3, 1125) before
// anything is sent when a target node is 0 or not alive, or when one dies during the
// wait; an error a node answers is raised again; (3, 1138) for a request that cannot be
// written (a value too long for its field) or, many-node, that outgrows one message.
// One ejector on target (h.lpu is taken from target.unit).
void ej_rfc_create(char* ws, int code, PE target, EjCreHead h, EjCreKind& kind);
// One ejector per element of h.pes on that element's node (each node answers once).
void ej_rmc_create(char* ws, int code, const EjCreHead& h, EjCreKind& kind);

// ---- handler frame: reads the request, builds the ejector in a new link memory (its
// expressions and plans rebuilt there, the workspace counter from 0), registers it and
// answers; a many-node request builds one ejector per element of the list on this node,
// reading the expressions and the kind's fields again for each (a node with none answers
// all the same). A failure frees the ejector being built and its memory, puts the
// thread's memory context and workspace counter back and is raised (the dispatcher
// answers it); ejectors a many-node request built before it stay registered.
void ej_rfc_serve(MsgBuff* req, EjCreKind& kind);
void ej_rmc_serve(MsgBuff* req, EjCreKind& kind);

// ---- the filter ejector
void rfc_cre_filt_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                     uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                     Eval** targets, Eval* filter, int senders);
void rmc_cre_filt_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                     int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num, Eval** targets,
                     Eval* filter, int senders);

// ---- for requests the frame does not carry whole (a chain behind a host ejector, calls
// addressed per unit): the common block alone, written and read as the frame does (the
// sender's view of the head, ej_cre_head, and the expression lists are in
// ej_create_int.h). Writers number their objects in thd_obj_tab(), which the frame's
// senders reset around a request.
void ej_put_common(char* ws, MsgBuff*& m, const EjCreHead& h, bool one_node);
// The consumer list lands in pes, the expressions in the current memory context.
void ej_get_common(MsgBuff* m, EjCreHead& h, bool one_node, std::vector<int16_t>& pes, RObjTab* tab);

// Boot (from init_upd_comm) and tests: registers the handlers and puts the senders into
// exec's creation-call table, keeping the other entries in force.
void install_ej_create();
