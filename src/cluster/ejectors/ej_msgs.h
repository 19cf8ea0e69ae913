// ej_msgs.h: the ejectors' messages on the cluster transport: installs the executor's send
// seam (exec/ejector/ejector.h `ej_msg_ops`) over the message buffers, posting and the many-node
// call, routes the ejector message types 51 to 56 to the executor's handlers, serves the
// cancel call (many-node code 27) and posts deferred messages (task kind 11).
// Design: cluster/ejectors/DESIGN-ejectors.md "Ejector messages".
#pragma once

// Boot (from init_upd_comm) and tests: the seam, the message handlers, the call handler.
void install_ej_msgs();
