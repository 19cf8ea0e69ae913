// plan_wire_msg.h: plan sub-trees and key-range sets on call messages (one-node and
// many-node requests alike): the cluster's message streams under the codec of
// exec/wire/plan_wire.h. Layouts: exec/wire/format_plan_wire.md.
//
// Calling order: the sender resets the object table (thd_obj_tab().reset()), writes the
// request's fields passing the table to every expression, plan and key-set writer, posts,
// and clears the table (clear()); the handler resets the table and the thread's workspace
// counter, switches to the memory context the ejector will own, and reads the fields in
// the order written with the same table, then asks it that no reference was left waiting
// (pending_left()).
#pragma once
#include "exec/wire/plan_wire.h"

struct IKey;
struct MsgBuff;
struct RObjTab;
struct Scan;

// Writes node and its sub-tree at the end of the message (m moves on as fragments are
// chained). workspace is the sending plan's execution workspace (for the expressions
// computed here). tab numbers the nodes and sub-links; without one the plan gets a table
// of its own. Raises as plan_wire_put; the message is then not to be sent.
void msg_put_plan(char* workspace, MsgBuff*& m, Scan* node, RObjTab* tab = nullptr);
// Reads one node and its sub-tree at the payload cursor. Raises as plan_wire_get; without
// a table, also when a reference inside found no object of the plan.
Scan* msg_get_plan(MsgBuff* m, RObjTab* tab = nullptr);

// A key-range set (n pairs), one bound, and the reader of a set (returns n; for 0 lows
// and highs stay as they were). As ikeys_wire_put, ikey_wire_put and ikeys_wire_get.
void msg_put_ikeys(char* workspace, MsgBuff*& m, IKey* lows, IKey* highs, int n, RObjTab* tab = nullptr);
void msg_put_ikey(char* workspace, MsgBuff*& m, IKey* key, RObjTab* tab = nullptr);
int msg_get_ikeys(MsgBuff* m, IKey*& lows, IKey*& highs, RObjTab* tab = nullptr);
