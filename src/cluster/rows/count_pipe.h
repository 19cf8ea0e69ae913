// count_pipe.h: the row counts and statistics figures of stores held by another node, over
// pipes 8 and 57: the requester's side of storage's `table_count_ops` (the pipe entries)
// and the serving side, which reads the request field by field and hands it whole to
// storage's handlers. Design: cluster/rows/DESIGN-rows.md ("Row counts across nodes").
#pragma once

// Registers services 8 and 57 and installs the pipe entries into storage's
// table_count_ops (the other entries kept). Boot (init_upd_comm).
void install_count_pipe();
