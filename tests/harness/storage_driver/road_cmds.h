// road_cmds.h: the row-road commands of sv_storage_driver (road_cmds.cpp describes them).
#pragma once
#include <sstream>
#include <string>

// Runs a row-road command; false when op is not one.
bool run_road_line(const std::string& op, std::istringstream& in);
