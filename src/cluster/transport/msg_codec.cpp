// msg_codec.cpp: writers and bounds-checked readers of call-message payloads. Only this
// file touches payload bytes; fragments are chained here (DESIGN-transport.md "Payload codec").
#include "cluster/transport/msg_codec.h"

#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "types/value.h"

namespace {

// The payload limit is msg_data_size when that is positive and below the buffer's room after the
// header, else the room itself. With a room of 1,000 bytes, settings of 0 and 2,000 both give
// 1,000, and 800 gives 800.
int data_limit() {
    int room = msg_lbuff_room() - MSG_HDR_SIZE;
    return msg_data_size > 0 && msg_data_size < room ? msg_data_size : room;
}

// Room for w bytes at the cursor, chaining a fragment when they do not fit.
uint8_t* put_room(MsgBuff*& m, int w) {
    int32_t c = msg_cursor(m);
    // A fixed-width value moves whole to the next fragment, leaving the tail unused: with a limit
    // of 100, 4 bytes at cursor 98 start a new fragment and 2 bytes stay empty.
    if (c + w > data_limit()) {
        append_msg_buff(m);
        c = 0;
    }
    msg_set_cursor(m, c + w);
    return msg_bytes(m) + MSG_HDR_SIZE + c;
}

// The w bytes at the cursor of a received message, or ERR_RPC_PARAM_BAD when it ends before them.
const uint8_t* get_room(MsgBuff* m, int w) {
    int32_t c = msg_cursor(m);
    uint32_t len = msg_len(m);
    // The header length is tested before it is subtracted, since the unsigned difference would
    // wrap to a huge limit. The sum is made in 64 bits so that a large w cannot overflow it.
    if (c < 0 || w < 0 || len < uint32_t(MSG_HDR_SIZE) || uint64_t(c) + uint64_t(w) > len - uint64_t(MSG_HDR_SIZE))
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    msg_set_cursor(m, c + w);
    return msg_bytes(m) + MSG_HDR_SIZE + c;
}

}  // namespace

MsgBuff* append_msg_buff(MsgBuff*& m) {
    // Closing comes first because the length is computed from the cursor, which msg_close then
    // zeroes.
    msg_close(m);
    MsgBuff* n = alloc_udp_lbuff(m->send_lane);
    // The copy gives the continuation the same header. It also reaches into the payload, but the
    // cursor starts at 0, so the next writes overwrite those bytes.
    memcpy(msg_bytes(n), msg_bytes(m), MSG_FRAG_COPY);
    msg_set_cursor(n, 0);
    m->next_frag = n;
    m = n;
    return n;
}

void msg_close(MsgBuff* m) {
    msg_set_len(m, uint32_t(msg_cursor(m) + MSG_HDR_SIZE));
    msg_set_cursor(m, 0);
}

void msg_put_i1(MsgBuff*& m, int8_t v) { *put_room(m, 1) = uint8_t(v); }
void msg_put_ui1(MsgBuff*& m, uint8_t v) { *put_room(m, 1) = v; }
void msg_put_bool(MsgBuff*& m, bool v) { *put_room(m, 1) = v ? 1 : 0; }
void msg_put_i2(MsgBuff*& m, int16_t v) { put_u16le(put_room(m, 2), uint16_t(v)); }
void msg_put_ui2(MsgBuff*& m, uint16_t v) { put_u16le(put_room(m, 2), v); }
void msg_put_i4(MsgBuff*& m, int32_t v) { put_u32le(put_room(m, 4), uint32_t(v)); }
void msg_put_ui4(MsgBuff*& m, uint32_t v) { put_u32le(put_room(m, 4), v); }
void msg_put_oid(MsgBuff*& m, uint32_t oid) { put_u32le(put_room(m, 4), oid); }
void msg_put_ui8(MsgBuff*& m, uint64_t v) { put_u64le(put_room(m, 8), v); }

void msg_put_any(MsgBuff*& m, const void* data, int n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int limit = data_limit();
    while (n > 0) {
        int32_t c = msg_cursor(m);
        // A fragment is chained when a byte is waiting for it, so data that ends exactly at the
        // limit leaves no empty fragment behind. With a limit of 100 and the cursor at 90, 25
        // bytes split into 10 and 15.
        if (c >= limit) {
            append_msg_buff(m);
            c = 0;
        }
        int k = n < limit - c ? n : limit - c;
        memcpy(msg_bytes(m) + MSG_HDR_SIZE + c, p, size_t(k));
        msg_set_cursor(m, c + k);
        p += k;
        n -= k;
    }
}

void msg_put_data(MsgBuff*& m, const void* data, int n) {
    if (n < 0 || n > 65535) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    msg_put_ui2(m, uint16_t(n));
    msg_put_any(m, data, n);
}

void msg_put_var(MsgBuff*& m, const OMVar* v) {
    bool out_of_line = v->len_word & VAR_INDIRECT;
    uint32_t len = v->len_word & VAR_LEN_MASK;
    // Refused before the first write, so a failing value leaves the message as it was.
    if (out_of_line && len > 65535) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    msg_put_ui2(m, uint16_t(sizeof(OMVar)));
    // The cell goes out raw, the sender's pointers included; msg_get_var replaces them on arrival.
    msg_put_any(m, v, int(sizeof(OMVar)));
    if (out_of_line) {
        msg_put_ui2(m, uint16_t(len));
        msg_put_any(m, v->val.ptr, int(len));
    }
}

int8_t msg_get_i1(MsgBuff* m) { return int8_t(*get_room(m, 1)); }
uint8_t msg_get_ui1(MsgBuff* m) { return *get_room(m, 1); }
bool msg_get_bool(MsgBuff* m) { return *get_room(m, 1) != 0; }
int16_t msg_get_i2(MsgBuff* m) { return int16_t(get_u16le(get_room(m, 2))); }
uint16_t msg_get_ui2(MsgBuff* m) { return get_u16le(get_room(m, 2)); }
int32_t msg_get_i4(MsgBuff* m) { return int32_t(get_u32le(get_room(m, 4))); }
uint32_t msg_get_ui4(MsgBuff* m) { return get_u32le(get_room(m, 4)); }
uint64_t msg_get_ui8(MsgBuff* m) { return get_u64le(get_room(m, 8)); }
void msg_get_any(MsgBuff* m, void* out, int n) { memcpy(out, get_room(m, n), size_t(n)); }
const uint8_t* msg_get_view(MsgBuff* m, int n) { return get_room(m, n); }

// The cursor is compared before subtracting, so a cursor past the end gives 0 and not a wrapped
// count.
uint32_t msg_bytes_left(const MsgBuff* m) {
    uint32_t used = uint32_t(MSG_HDR_SIZE) + uint32_t(msg_cursor(m));
    return msg_len(m) > used ? msg_len(m) - used : 0;
}

void* msg_read_data(MsgBuff* m, int* n) {
    int len = msg_get_ui2(m);
    if (n) *n = len;
    if (len == 0) return nullptr;
    // The bounds check runs before the allocation, so a length that exceeds the message raises
    // without taking memory.
    const uint8_t* p = get_room(m, len);
    void* out = mc_alloc(curr_mem(), size_t(len));
    memcpy(out, p, size_t(len));
    return out;
}

void msg_get_var(MsgBuff* m, OMVar* v) {
    if (msg_get_ui2(m) != sizeof(OMVar)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    // The value is built in a local cell and stored at the end, so a raise on a malformed message
    // leaves *v untouched.
    OMVar cell;
    msg_get_any(m, &cell, int(sizeof cell));
    // the sender's buffer capacity and pointers mean nothing on this node
    cell.buf_word &= 0xE0000000u;
    cell.own_buf = nullptr;
    bool not_null = cell.len_word & VAR_NOTNULL;
    if (not_null && (cell.len_word & VAR_OBJECT)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (cell.len_word & VAR_INDIRECT) {
        uint32_t len = cell.len_word & VAR_LEN_MASK;
        // the writer sends the data whenever the bit is set, so it is read (or skipped
        // for a NULL cell) whenever the bit is set too: the next value starts after it
        uint16_t sent = msg_get_ui2(m);
        // Both counts are still unproven here: get_room checks the sent count against the message,
        // and the one inside the cell must then equal it.
        const uint8_t* p = get_room(m, sent);
        if (!not_null) {
            cell.len_word &= ~VAR_INDIRECT;
            cell.val.i8 = 0;
        } else {
            if (sent != len) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            // More than 8 bytes get a block of their own, recorded as pointer, owned buffer and
            // capacity. Shorter data moves into the slot and loses the indirect bit; the slot is
            // zeroed first so that unused bytes are defined.
            if (len > 8) {
                void* data = mc_alloc(curr_mem(), len);
                memcpy(data, p, len);
                cell.val.ptr = data;
                cell.own_buf = data;
                cell.buf_word |= len;
            } else {
                cell.len_word &= ~VAR_INDIRECT;
                cell.val.i8 = 0;
                memcpy(cell.val.b, p, len);
            }
        }
    } else if (not_null && (cell.len_word & VAR_LEN_MASK) > 8) {
        // an inline cell holds at most its 8-byte slot
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }
    *v = cell;
}

// An unresolved cell becomes a link of the slot's list: it stores the previous head and the slot
// then points at it. If cells A and B both ask for number 5, the slot points to B, B to A, and A
// holds null. The cells must therefore stay in place and unread until set patches them.
bool RObjTab::map(int index, void** out, int kind) {
    if (index < 0 || index >= SLOTS) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (!slots) slots = static_cast<Slot*>(mc_alloc0(curr_mem(), sizeof(Slot) * SLOTS));
    Slot& s = slots[index];
    // a reference read as one kind of object must not be given the other
    if (kind && s.kind && kind != s.kind) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (s.obj) {
        *out = s.obj;
        return true;
    }
    if (kind) s.kind = kind;
    *out = reinterpret_cast<void*>(s.pending);
    s.pending = out;
    return false;
}

void RObjTab::set(int index, void* obj, int kind) {
    if (index < 0 || index >= SLOTS) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (!slots) slots = static_cast<Slot*>(mc_alloc0(curr_mem(), sizeof(Slot) * SLOTS));
    Slot& s = slots[index];
    // A null object is refused because a null obj marks a slot as unresolved.
    if (s.obj || !obj || (kind && s.kind && kind != s.kind)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (kind) s.kind = kind;
    void** p = s.pending;
    while (p) {
        // The link lives in the cell that is about to receive the object, so it is read before the
        // overwrite.
        void** next = static_cast<void**>(*p);
        *p = obj;
        p = next;
    }
    s.pending = nullptr;
    s.obj = obj;
}

int RObjTab::enter(void* obj) {
    // The number is checked before it is used, so a full table raises without changing next_no.
    if (next_no < 0 || next_no >= SLOTS) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (!slots) slots = static_cast<Slot*>(mc_alloc0(curr_mem(), sizeof(Slot) * SLOTS));
    int no = next_no++;
    slots[no].obj = obj;
    return no;
}

int RObjTab::find(const void* obj) const {
    if (!slots || !obj) return -1;
    int n = next_no < SLOTS ? next_no : SLOTS;
    for (int i = 0; i < n; i++)
        if (slots[i].obj == obj) return i;
    return -1;
}

// Worth asking once all objects are read: a cell still on a chain holds the address of another
// cell, or null, and must not be used as an object.
bool RObjTab::pending_left() const {
    if (!slots) return false;
    for (int i = 0; i < SLOTS; i++)
        if (slots[i].pending) return true;
    return false;
}

void RObjTab::clear() {
    // The slots are freed before reset drops the pointer to them; reset alone leaves the block to
    // its memory context.
    if (slots) mc_free(slots);
    reset();
}

RObjTab& thd_obj_tab() {
    static thread_local RObjTab tab;
    return tab;
}
