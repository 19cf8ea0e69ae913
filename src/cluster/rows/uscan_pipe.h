// uscan_pipe.h: the update scans of a copy held by another node over pipes: the
// requester's side of storage's `uscan_ops` (services 18 sequential, 19 positions, 22
// index source, 23 expanded rows, 24 change window, 25 the change window of an
// index-organised let) and the serving side that runs the same scan over this node's
// store (storage's `uscan_serve`). Design: cluster/rows/DESIGN-rows.md ("Remote update scans");
// layout: format_messages.md.
#pragma once

// Registers the services and installs the requester's pipe operations into storage's
// uscan_ops (the other entries kept). Boot (init_upd_comm).
void install_uscan_pipe();
