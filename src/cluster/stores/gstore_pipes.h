// gstore_pipes.h: the global-store tables over pipes (services 5, 6 and 7): the asking
// side of storage's `gsto_table_ops` and the serving side, which hands storage's serving
// halves a pipe to write into. Design: cluster/stores/DESIGN-stores.md ("Global-store tables across
// nodes"); layouts: format_messages.md.
#pragma once

// Registers services 5, 6 and 7 and installs the asking side into storage's
// gsto_table_ops. Boot (init_upd_comm).
void install_gstore_pipes();
