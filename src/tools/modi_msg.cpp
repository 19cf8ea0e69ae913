// modi_msg.cpp: codec of the change-capture messages (format_modi_messages.md). A data
// message is written straight into transport buffers; a buffer is closed with its
// length = payload + 80 and every buffer repeats the header, so the receiver may take
// the header from the first one and the payload from each.
#include "tools/modi_msg.h"

#include <string.h>

#include "cluster/transport/msg_buff.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"

// Counts payload bytes only, without the 80-byte header. It is read when a message begins, so a
// change does not affect one already being filled.
int modi_msg_room_override = 0;

// A positive override wins outright. Otherwise the smaller of msg_data_size and the buffer's room
// less the header is used, and a msg_data_size of zero or less sets no limit.
static int modi_msg_room() {
    if (modi_msg_room_override > 0) return modi_msg_room_override;
    int room = msg_lbuff_room() - MODI_DAT_HDR;
    return msg_data_size > 0 && msg_data_size < room ? msg_data_size : room;
}

namespace {

// Closes the current buffer at its fill and chains a fresh one behind it. The cursor field is
// zeroed before the copy so that the new buffer starts with 0. The copy runs 8 bytes past the
// header; those are overwritten by the next payload or lie beyond the length.
void open_next(ModiMsgWriter& w) {
    MsgBuff* n = alloc_udp_lbuff(w.cur->send_lane);
    msg_set_len(w.cur, uint32_t(w.cursor + MODI_DAT_HDR));
    put_u32le(msg_bytes(w.cur) + MODI_DAT_CURSOR, 0);
    memcpy(msg_bytes(n), msg_bytes(w.cur), MODI_DAT_COPY);
    w.cur->next_frag = n;
    w.cur = n;
    w.cursor = 0;
}

// With room 10 and cursor 8, a 4-byte value would end at 12, so the buffer is closed at length 88
// and the value starts the next one. The two spare bytes are not counted in the length, so the
// joined payload has no gap.
void put_fixed(ModiMsgWriter& w, const uint8_t* b, int width) {
    if (w.cursor + width > w.room) open_next(w);
    memcpy(msg_bytes(w.cur) + MODI_DAT_HDR + w.cursor, b, size_t(width));
    w.cursor += width;
    put_u32le(msg_bytes(w.cur) + MODI_DAT_CURSOR, uint32_t(w.cursor));
}

}  // namespace

// The LOB count and the cursor field stay 0 from the memset. No length is set here: open_next or
// modi_msg_close does that.
void modi_msg_begin(ModiMsgWriter& w, int lane, const ModiDatHead& h) {
    MsgBuff* b = alloc_udp_lbuff(lane);
    uint8_t* m = msg_bytes(b);
    memset(m, 0, MODI_DAT_HDR);
    m[MSG_OFF_TYPE] = uint8_t(MODI_MSG_DATA);
    msg_set_src(b, my_node_id);
    m[MODI_DAT_ACTION] = h.action;
    m[MODI_DAT_PARTI] = h.parti;
    put_u32le(m + MODI_DAT_DB, uint32_t(h.db_id));
    put_u32le(m + MODI_DAT_OBJ, uint32_t(h.obj_id));
    put_u64le(m + MODI_DAT_TRANS, uint64_t(h.trans_id));
    put_u32le(m + MODI_DAT_SP, uint32_t(h.sp_no));
    put_u32le(m + MODI_DAT_CMD, uint32_t(h.cmd_id));
    put_u32le(m + MODI_DAT_ROWS, uint32_t(h.rows));
    put_u64le(m + MODI_DAT_TIME, uint64_t(h.send_time));
    w.head = w.cur = b;
    w.room = modi_msg_room();
    w.cursor = 0;
}

void msg_put_any(ModiMsgWriter& w, const void* bytes, size_t n) {
    auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        // A full buffer is replaced only when more bytes come, so a string that fits exactly
        // leaves no empty buffer behind. With room 100 and cursor 90, 25 bytes split into 10 and
        // 15.
        if (w.cursor >= w.room) open_next(w);
        size_t c = size_t(w.room - w.cursor);
        if (c > n) c = n;
        memcpy(msg_bytes(w.cur) + MODI_DAT_HDR + w.cursor, p, c);
        w.cursor += int(c);
        p += c;
        n -= c;
    }
    put_u32le(msg_bytes(w.cur) + MODI_DAT_CURSOR, uint32_t(w.cursor));
}

void modi_put_i16(ModiMsgWriter& w, int16_t v) {
    uint8_t b[2];
    put_u16le(b, uint16_t(v));
    put_fixed(w, b, 2);
}

void modi_put_i32(ModiMsgWriter& w, int32_t v) {
    uint8_t b[4];
    put_u32le(b, uint32_t(v));
    put_fixed(w, b, 4);
}

// Must follow the last put: open_next has set the length of the earlier buffers only.
void modi_msg_close(ModiMsgWriter& w) { msg_set_len(w.cur, uint32_t(w.cursor + MODI_DAT_HDR)); }

MsgBuff* modi_msg_copy(MsgBuff* head) {
    MsgBuff* first = nullptr;
    MsgBuff** at = &first;
    for (MsgBuff* f = head; f; f = f->next_frag) {
        MsgBuff* n = alloc_udp_lbuff(head->send_lane);
        // Only msg_len bytes are copied, so the chain must be closed first.
        memcpy(msg_bytes(n), msg_bytes(f), msg_len(f));
        *at = n;
        at = &n->next_frag;
    }
    return first;
}

// Checks no length itself; a chain accepted by modi_msg_payload_len is known to hold the whole
// header.
void modi_msg_read_head(const MsgBuff* head, ModiDatHead& h) {
    const uint8_t* m = msg_bytes(head);
    h.action = m[MODI_DAT_ACTION];
    h.parti = m[MODI_DAT_PARTI];
    h.db_id = int32_t(get_u32le(m + MODI_DAT_DB));
    h.obj_id = int32_t(get_u32le(m + MODI_DAT_OBJ));
    h.trans_id = int64_t(get_u64le(m + MODI_DAT_TRANS));
    h.sp_no = int32_t(get_u32le(m + MODI_DAT_SP));
    h.cmd_id = int32_t(get_u32le(m + MODI_DAT_CMD));
    h.rows = int32_t(get_u32le(m + MODI_DAT_ROWS));
    h.send_time = int64_t(get_u64le(m + MODI_DAT_TIME));
}

int64_t modi_msg_payload_len(const MsgBuff* head) {
    // The sender's room may differ from ours; a buffer never holds more than the pool's
    // message room.
    uint32_t limit = uint32_t(msg_lbuff_room());
    if (head->pool_kind == MSG_POOL_JOINED) return -1;
    int64_t total = 0;
    for (const MsgBuff* f = head; f; f = f->next_frag) {
        uint32_t n = msg_len(f);
        // The lower bound also keeps the unsigned subtraction below from wrapping. Lengths 180 and
        // 95 give 100 + 15 = 115.
        if (n < uint32_t(MODI_DAT_HDR) || n > limit) return -1;
        total += n - MODI_DAT_HDR;
        // Keeps the total, with 84 more bytes added, within a signed 32-bit length.
        if (total > 0x7FFFFFFF - 84) return -1;
    }
    return total;
}

void modi_msg_copy_payload(const MsgBuff* head, uint8_t* out) {
    for (const MsgBuff* f = head; f; f = f->next_frag) {
        // Wraps for a length under 80, so modi_msg_payload_len must have accepted the chain
        // before.
        uint32_t n = msg_len(f) - MODI_DAT_HDR;
        memcpy(out, msg_bytes(f) + MODI_DAT_HDR, n);
        out += n;
    }
}

// The source is this node, whatever c.src says. Code and partition are cut to one byte and home to
// two, so larger values do not survive the trip.
MsgBuff* modi_ctl_build(int lane, const ModiCtl& c) {
    MsgBuff* b = alloc_udp_lbuff(lane);
    uint8_t* m = msg_bytes(b);
    memset(m, 0, MODI_CTL_SIZE);
    m[MSG_OFF_TYPE] = uint8_t(c.type);
    msg_set_src(b, my_node_id);
    put_u64le(m + MODI_CTL_TRANS, uint64_t(c.trans_id));
    put_u64le(m + MODI_CTL_TIME, uint64_t(c.time));
    m[MODI_CTL_CODE] = uint8_t(c.code);
    put_u16le(m + MODI_CTL_HOME, uint16_t(c.home));
    m[MODI_CTL_PARTI] = uint8_t(c.parti);
    put_u32le(m + MODI_CTL_VALUE, uint32_t(c.value));
    msg_set_len(b, MODI_CTL_SIZE);
    return b;
}

// A short message leaves c untouched. The type is passed on unchecked.
bool modi_ctl_read(const MsgBuff* b, ModiCtl& c) {
    if (msg_len(b) < uint32_t(MODI_CTL_SIZE)) return false;
    const uint8_t* m = msg_bytes(b);
    c.type = m[MSG_OFF_TYPE];
    c.src = msg_src(b);
    c.trans_id = int64_t(get_u64le(m + MODI_CTL_TRANS));
    c.time = int64_t(get_u64le(m + MODI_CTL_TIME));
    c.code = m[MODI_CTL_CODE];
    c.home = get_u16le(m + MODI_CTL_HOME);
    c.parti = m[MODI_CTL_PARTI];
    c.value = int32_t(get_u32le(m + MODI_CTL_VALUE));
    return true;
}
