// msg_codec.h: the payload codec of call messages: typed values written little-endian,
// unaligned and untagged from offset 48, chaining a new fragment when the buffer is full,
// and read back in the same order. Readers check every value against the datagram's
// length and raise ERR_RPC_PARAM_BAD past it. Design: cluster/format_messages.md ("Payload").
#pragma once
#include <stdint.h>

#include "cluster/transport/msg_buff.h"

struct OMVar;

// Writers: m is the current (last) fragment of the message; it moves to a new fragment
// when the next value does not fit in msg_data_size bytes of payload. A fixed-width value
// is never split; raw bytes are.
void msg_put_i1(MsgBuff*& m, int8_t v);
void msg_put_ui1(MsgBuff*& m, uint8_t v);
void msg_put_bool(MsgBuff*& m, bool v);
void msg_put_i2(MsgBuff*& m, int16_t v);
void msg_put_ui2(MsgBuff*& m, uint16_t v);
void msg_put_i4(MsgBuff*& m, int32_t v);
void msg_put_ui4(MsgBuff*& m, uint32_t v);
void msg_put_oid(MsgBuff*& m, uint32_t oid);
void msg_put_ui8(MsgBuff*& m, uint64_t v);
void msg_put_any(MsgBuff*& m, const void* data, int n);
// u16 n and the bytes; raises ERR_RPC_PARAM_BAD when n is above 65,535.
void msg_put_data(MsgBuff*& m, const void* data, int n);
// u16 24, the 24-byte cell, and for an out-of-line cell u16 length and its data; raises
// ERR_RPC_PARAM_BAD for out-of-line data of 65,536 bytes or more, which the u16 cannot carry.
void msg_put_var(MsgBuff*& m, const OMVar* v);
// Closes m (length = cursor + 48, cursor 0), chains a new large buffer of the same send
// lane carrying a copy of the first 56 bytes, and makes it m. Returns the new fragment.
MsgBuff* append_msg_buff(MsgBuff*& m);
// Closes the last fragment: length = cursor + 48, cursor 0 (ready to send or to read).
void msg_close(MsgBuff* m);

// Readers over one (joined) buffer, from the cursor on; each advances the cursor.
int8_t msg_get_i1(MsgBuff* m);
uint8_t msg_get_ui1(MsgBuff* m);
bool msg_get_bool(MsgBuff* m);
int16_t msg_get_i2(MsgBuff* m);
uint16_t msg_get_ui2(MsgBuff* m);
int32_t msg_get_i4(MsgBuff* m);
uint32_t msg_get_ui4(MsgBuff* m);
uint64_t msg_get_ui8(MsgBuff* m);
void msg_get_any(MsgBuff* m, void* out, int n);
// The n bytes at the cursor, in place inside the message (valid while it lives).
const uint8_t* msg_get_view(MsgBuff* m, int n);
// The payload bytes from the cursor to the message's end (0 past it): what a count read
// from the message may announce at the most.
uint32_t msg_bytes_left(const MsgBuff* m);
// A counted byte string in a new block of the current memory context (null for length
// 0); *n gets the length when n is given.
void* msg_read_data(MsgBuff* m, int* n = nullptr);
// Fills a value cell; out-of-line data above 8 bytes lands in a new block of the
// current memory context, 8 bytes or less inline. A cell whose form does not match the
// bytes that carry it (cell size, data length, a composite reference) raises ERR_RPC_PARAM_BAD.
void msg_get_var(MsgBuff* m, OMVar* v);

// The object table of one message for the plan wire format: 128 slots of {object,
// pending references}, made zeroed in the current memory context on first use. The writer
// numbers the plan nodes and sub-links it sends in pre-order (enter); the reader enters
// each rebuilt object under the number it arrived with (set). One table serves one
// message: the sender resets it before writing a request and clears it once written, the
// handler resets it before reading one.
struct RObjTab {
    static constexpr int SLOTS = 128;
    struct Slot {
        void* obj;
        void** pending;  // head of the chain of cells waiting for the object
        int32_t kind;    // what obj is, or what the waiting references expect (0: any)
    };
    int32_t next_no = 0;  // the number the writer gives to the next object it sends
    int32_t second = 0;   // reset with next_no; read by nothing in the plan format
    Slot* slots = nullptr;
    // Resolves object number index into *out, or links out into the slot's chain of
    // unresolved references (through the referring cells themselves). kind (nonzero)
    // names what the number must be (a plan node, a sub-link: the format's WireObjKind).
    // Raises ERR_RPC_PARAM_BAD for an index outside the table or of another kind. True when the
    // object was there.
    bool map(int index, void** out, int kind = 0);
    // Records the object of index and patches every cell waiting for it. A number entered
    // twice, or references that expect another kind, raise ERR_RPC_PARAM_BAD.
    void set(int index, void* obj, int kind = 0);
    // Writer: numbers obj with the next number and records it; a message that would
    // number more than SLOTS objects is refused (ERR_RPC_PARAM_BAD) before anything is sent.
    int enter(void* obj);
    // Writer: the number obj was entered under, -1 when it is not in the table.
    int find(const void* obj) const;
    // Reader: whether a reference still waits for an object no one entered (its cell then
    // holds a link of the chain, not an object).
    bool pending_left() const;
    // Forgets every number without freeing the slots (the reset before a message).
    void reset() {
        next_no = 0;
        second = 0;
        slots = nullptr;
    }
    // Frees the slots (through the memory context that made them) and resets.
    void clear();
};

// The calling thread's object table: the one a request's sender or handler resets and
// hands to every field of the request it writes or reads.
RObjTab& thd_obj_tab();
