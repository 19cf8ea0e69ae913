// driver_lines.h: reading what sv_storage_driver printed. Its results are the "DRV ..."
// lines of its standard output; everything else there (the server's own output) is
// ignored.
#pragma once
#include <sstream>
#include <string>
#include <vector>

// The results in the order printed, each without its "DRV " prefix and line end.
inline std::vector<std::string> drv_lines(const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("DRV ", 0) == 0) v.push_back(l.substr(4));
    }
    return v;
}
