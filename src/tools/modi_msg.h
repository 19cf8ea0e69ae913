// modi_msg.h: the change-capture messages between the node where a change is made and
// the gather nodes: the data message (type 60) spread over chained buffers, the control
// message (types 61 and 62) and the local flush marker (63). Only this codec touches
// their bytes. Format: tools/format_modi_messages.md.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct MsgBuff;

// Message types of the family.
constexpr int MODI_MSG_DATA = 60;
constexpr int MODI_MSG_CTL = 61;
constexpr int MODI_MSG_REPORT = 62;  // control code 12 between the two gather nodes
constexpr int MODI_MSG_FLUSH = 63;   // never leaves the node

// CAUTION: wire offsets of the data message header; the new-buffer copy (MODI_DAT_COPY)
// and the gather side's reader depend on them.
constexpr int MODI_DAT_ACTION = 24;    // u8
constexpr int MODI_DAT_PARTI = 25;     // u8
constexpr int MODI_DAT_DB = 28;        // i32
constexpr int MODI_DAT_OBJ = 32;       // i32
constexpr int MODI_DAT_TRANS = 40;     // i64
constexpr int MODI_DAT_SP = 48;        // i32
constexpr int MODI_DAT_CMD = 52;       // i32
constexpr int MODI_DAT_ROWS = 56;      // i32
constexpr int MODI_DAT_TIME = 64;      // i64
constexpr int MODI_DAT_LOB_NUM = 72;   // u16
constexpr int MODI_DAT_CURSOR = 76;    // i32
constexpr int MODI_DAT_HDR = 80;       // payload starts here
constexpr int MODI_DAT_COPY = 88;      // bytes a new buffer takes over from the one before

// Control message offsets.
constexpr int MODI_CTL_TRANS = 24;  // i64
constexpr int MODI_CTL_TIME = 32;   // i64
constexpr int MODI_CTL_CODE = 40;   // u8
constexpr int MODI_CTL_HOME = 42;   // u16
constexpr int MODI_CTL_PARTI = 44;  // u8
constexpr int MODI_CTL_VALUE = 48;  // i32
constexpr int MODI_CTL_SIZE = 56;
constexpr int MODI_FLUSH_ID = 48;   // u64 id of the waiting flusher (never an address)

// Control codes.
constexpr int MODI_CTL_COMMIT = 1;
constexpr int MODI_CTL_ROLLBACK = 3;
constexpr int MODI_CTL_TO_SAVEPOINT = 4;
constexpr int MODI_CTL_CMD = 5;
constexpr int MODI_CTL_MAJOR_DONE = 12;

// Fields of a data message header.
struct ModiDatHead {
    uint8_t action;
    uint8_t parti;
    int32_t db_id;
    int32_t obj_id;
    int64_t trans_id;
    int32_t sp_no;
    int32_t cmd_id;
    int32_t rows;
    int64_t send_time;
};

// Builds one data message in transport buffers of one lane. Fixed-width integers never
// straddle two buffers; byte strings are split anywhere (msg_put_any).
struct ModiMsgWriter {
    MsgBuff* head;  // first buffer: posted as the message
    MsgBuff* cur;   // buffer being filled
    int room;       // payload bytes one buffer takes
    int cursor;     // payload bytes in cur
};
// A writer whose first buffer carries the header (type 60, source this node).
void modi_msg_begin(ModiMsgWriter& w, int lane, const ModiDatHead& h);
void msg_put_any(ModiMsgWriter& w, const void* bytes, size_t n);
void modi_put_i16(ModiMsgWriter& w, int16_t v);
void modi_put_i32(ModiMsgWriter& w, int32_t v);
// Sets the last buffer's length; the chain is then ready to post.
void modi_msg_close(ModiMsgWriter& w);
// A copy of a closed chain, buffer by buffer, on the same lane.
MsgBuff* modi_msg_copy(MsgBuff* head);
// Payload bytes of one buffer (0 unless the room override is set): a test that needs
// small buffers lowers it; it is never read from outside input.
extern int modi_msg_room_override;

// Reading a received data message: its header, and its payload length summed over the
// chain; -1 when a buffer's length is outside 80 .. 80 + room (a damaged message).
void modi_msg_read_head(const MsgBuff* head, ModiDatHead& h);
int64_t modi_msg_payload_len(const MsgBuff* head);
// Copies the payload of every buffer, in chain order, to out (payload_len bytes).
void modi_msg_copy_payload(const MsgBuff* head, uint8_t* out);

// Control messages.
struct ModiCtl {
    int type;  // 61 or 62
    int src;   // source node
    int64_t trans_id;
    int64_t time;
    int code;
    int home;
    int parti;
    int32_t value;
};
MsgBuff* modi_ctl_build(int lane, const ModiCtl& c);
// False when the message is too short for a control.
bool modi_ctl_read(const MsgBuff* b, ModiCtl& c);
