// ej_wire_state.h: operator state that ejector-creation requests carry beside plans and
// expressions: the window groups of a window step (exec/window/window.h `WindGrp`) and the
// grouping cores of a grouping-sets step (exec/group/hash_group.h `GroupingCore`). One form for
// one-node and many-node requests; writers continue in the message's newest fragment,
// readers read the joined request at its cursor. Layouts: format_messages.md "Window
// groups and grouping cores".
#pragma once
#include <stdint.h>

#include "storage/sort/sort.h"  // SortCmpFn

struct GroupingCore;
struct MsgBuff;
struct RObjTab;
struct WindGrp;

// Appends one group; the caller writes the number of groups before them. Raises ERR_RPC_PARAM_BAD
// before the request is sent for what cannot travel: a sort item whose comparator is no
// built-in type's (or a range comparator outside the window range table), a sort list
// shorter than the group's count, a LEAD/LAG default that is a composite or longer than
// 65,535 bytes, a function with further constant arguments.
void msg_put_wingrp(char* workspace, MsgBuff*& m, const WindGrp* group);
// Reads one group into group; its arrays and values are made in the current memory
// context (no array for a count of 0). Raises ERR_RPC_PARAM_BAD for counts beyond the bytes left or
// out of their ranges (partition columns above the sort items, columns outside the
// group's expressions, function kinds, aggregate numbers, range-function numbers), and
// for a type number that names no type with a comparator; tab resolves object numbers of
// the expressions.
void msg_get_wingrp(MsgBuff* m, WindGrp& group, RObjTab* tab = nullptr);

// Appends count cores; the caller writes count before them. ERR_RPC_PARAM_BAD for a count of columns
// or levels that does not fit its u16 byte length.
void msg_put_grping_cores(MsgBuff*& m, int count, const GroupingCore* cores);
// Reads count cores into a zeroed array of the current memory context (null for 0).
// ERR_RPC_PARAM_BAD for a length that does not match its count, a negative column number, or a
// level longer than the core's columns.
GroupingCore* msg_get_grping_cores(MsgBuff* m, int count);

// The type number a sort item's comparator travels as (a built-in type's or the cursor
// type's; ERR_RPC_PARAM_BAD for a comparator no other node can name), and the comparator of a
// received type number (built-in, cursor or user-defined; ERR_RPC_PARAM_BAD for a number that names
// no type with a comparator).
int32_t msg_sort_type_of(SortCmpFn cmp);
SortCmpFn msg_sort_cmp_of(int32_t type_id);
