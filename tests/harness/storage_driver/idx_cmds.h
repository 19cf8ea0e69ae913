// idx_cmds.h: the index commands of sv_storage_driver (idx_cmds.cpp).
#pragma once
#include <sstream>
#include <string>

// Runs one script line when it is an index command; false when op is not one.
bool run_idx_line(const std::string& op, std::istringstream& args);
