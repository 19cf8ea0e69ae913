// ddl_cmds.h: the index-build commands of sv_storage_driver (ddl_cmds.cpp describes them).
#pragma once
#include <sstream>
#include <string>

// Runs an index-build command; false when op is not one.
bool run_ddl_line(const std::string& op, std::istringstream& in);
