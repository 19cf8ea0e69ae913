// txn_stream.h: the transaction commands of sv_storage_driver (txn_stream.cpp): a change
// kind of the tests only, made through the real change path, and a random stream of
// transactions over it with rollbacks, savepoints, open transactions, row counts and
// store creations.
#pragma once
#include <stdint.h>

#include <sstream>
#include <string>

// Registers the test kind's redo and undo appliers; called before the boot, so that the
// roll-forward and the start-up roll-back find them.
void txn_stream_register();
// True for a store of the transaction stream (churn leaves those alone).
bool txn_stream_owns(uint32_t sto);
// Runs one script line when it is a transaction command; false when op is not one.
bool txn_stream_line(const std::string& op, std::istringstream& args);
