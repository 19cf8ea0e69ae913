// dsync_iot.h: the appliers of the replica-sync messages of index-organised lets (codes
// 45 to 51, storage/iot/iot.h): each reads its payload bounded by the message (ERR_COPY_IDX_REC_EMPTY at level 7 when
// it does not hold together), joins the writer's transaction for codes 46 to 49 (their
// header comes last), finds this node's copy and runs the let's replay. Layout:
// format_messages.md ("Replica sync of index-organised lets").
#pragma once

// Registers the seven appliers with the data-sync lines. Boot (init_upd_comm).
void install_dsync_iot();
