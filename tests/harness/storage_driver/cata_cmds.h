// cata_cmds.h: the catalog commands of sv_storage_driver (cata_cmds.cpp describes them).
#pragma once
#include <sstream>
#include <string>

// Runs a catalog command; false when op is not one.
bool run_cata_line(const std::string& op, std::istringstream& in);
