// modi_wlock.h: the write-lock side of the change sender: pausing and resuming all
// sending on this node while a gather node joins. Only the write-lock thread runs the
// pause, resume and check entries. Design: tools/DESIGN-change-capture.md ("Change capture").
#pragma once
#include <stdint.h>

struct MsgBuff;

// The gather node on whose behalf sending is paused; 0 when it is not.
extern volatile uint16_t req_pause_nid;

// Takes modi_send_lock exclusively for node. A second pause while paused is refused
// (ERR_RESOURCE_BUSY, resource busy): the thread already holds the lock.
void pause_modi_send(int node);
// Marks node active; when it is the pausing node, gives every open transaction of this
// node a stub for it and releases the lock.
void resume_modi_send(int node);
// Releases the lock when the pausing node is no longer alive.
void check_unlock_wlock();
// The many-node flush call (code 55) to every live client node.
void rmc_flush_modi_msgs();
// The many-node pause (code 53) and resume (code 54) of change sending on every live
// client node.
void rmc_pause_modi_send();
void rmc_resume_modi_send();
