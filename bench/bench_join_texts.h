// bench_join_texts.h: the SQL texts of the path benchmarks: chain joins T0 .. T<n-1>
// (Ti.FK1 = Ti+1.ID) and a star of F (ID, FK1 .. FK5) with D1 .. D5 (Di.ID = F.FKi).
#pragma once
#include <string>

inline std::string chain_text(int n) {
    std::string s = "SELECT T0.ID FROM T0";
    for (int i = 1; i < n; i++) s += ", T" + std::to_string(i);
    s += " WHERE ";
    for (int i = 0; i + 1 < n; i++)
        s += (i ? " AND T" : "T") + std::to_string(i) + ".FK1 = T" + std::to_string(i + 1) + ".ID";
    return s;
}

inline std::string star_text() {
    std::string s = "SELECT F.ID FROM F, D1, D2, D3, D4, D5 WHERE ";
    for (int i = 1; i <= 5; i++) s += (i > 1 ? " AND F.FK" : "F.FK") + std::to_string(i) + " = D" + std::to_string(i) + ".ID";
    return s;
}
