// encry_calls.h: the encryptor registry between nodes: a creation sent to the catalog
// master (one-node call 129), the new entry spread from it to every other live node
// (many-node call 51), and a joining node's copy of the master's registry (pipe service
// 61). Names and keys travel in clear, as the peers speak; only the catalog master is
// believed. Design: cluster/stores/DESIGN-stores.md ("Encryptors across nodes"); layout:
// format_messages.md.
#pragma once

constexpr int RFC_SYS_CREATE_ENCRYPTOR = 129;
constexpr int RMC_CREATE_ENCRYPTOR = 51;
constexpr int RPC_SVC_POLL_ENCRYPTORS = 61;

// Registers the handlers and installs crypto's encryptor_net_ops. Boot (init_upd_comm).
void install_encry_calls();
