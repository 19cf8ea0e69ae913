// bench_alter_table.cpp: ALTER TABLE t ADD c INTEGER DEFAULT 5 over N rows (the table
// rebuild: new stores, every row copied with the default) against INSERT INTO a copy
// SELECT *, 5 of the same rows, in one run against a real server. Quote the ratio
// alter / insert of one run, never absolute times. Usage: bench_alter_table [N]
// (default 1,000,000; rounded up to a power of two, since the rows are made by doubling).
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "harness/instance.h"
#include "net/client.h"

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool exec(SvClient& c, const std::string& sql) {
    ClientAnswer a;
    if (!c.request(sql, &a) || a.error()) {
        fprintf(stderr, "%s: %s\n", sql.c_str(), a.error() ? a.error()->text.c_str() : "no answer");
        return false;
    }
    return true;
}

// Rows 1..n of (ID, V) by doubling, in a table of that name.
bool make_rows(SvClient& c, const char* table, long n) {
    std::string t = table;
    if (!exec(c, "create table " + t + " (id integer, v varchar(20))")) return false;
    if (!exec(c, "insert into " + t + " values (1, 'value 1')")) return false;
    for (long have = 1; have < n; have *= 2)
        if (!exec(c, "insert into " + t + " select id + " + std::to_string(have) + ", v from " + t)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? atol(argv[1]) : 1000000;
    TestInstance inst;
    // room for four copies of the rows; no per-transaction row limit for the copy
    inst.write_file("SETUP/sarvik.ini",
                    "    def_data_space_size = 1024;\r\n    def_temp_space_size = 64;\r\n"
                    "    def_undo_space_size = 1024;\r\n    max_trans_modify = 0;\r\n    tab_rebuild_limit = 0;\r\n");
    auto proc = std::make_unique<ServerProc>(inst, std::vector<std::string>{"-child"});
    if (!proc->wait_output("Listening at port " + std::to_string(inst.port()), 600000)) {
        fprintf(stderr, "the server did not start\n%s\n", proc->output().c_str());
        return 1;
    }
    ClientLogin how;
    how.port = inst.port();
    how.user = "SYSDBA";
    how.password = "KOLMEN";
    how.timeout_ms = 3600000;  // a million-row statement takes minutes on a loaded machine
    SvClient c;
    ClientAnswer a;
    if (!c.login(how, &a)) return 1;
    if (!make_rows(c, "alt_src", n) || !make_rows(c, "ins_src", n)) return 1;
    if (!exec(c, "create table ins_dst (id integer, v varchar(20), c integer)")) return 1;
    double t0 = now_s();
    if (!exec(c, "alter table alt_src add c integer default 5")) return 1;
    double alter_s = now_s() - t0;
    t0 = now_s();
    if (!exec(c, "insert into ins_dst select id, v, 5 from ins_src")) return 1;
    double insert_s = now_s() - t0;
    long rows = 1;
    while (rows < n) rows *= 2;
    printf("rows %ld\n", rows);
    printf("alter add column with default: %.3f s\n", alter_s);
    printf("insert into a copy select *, 5: %.3f s\n", insert_s);
    printf("ratio alter / insert: %.2f\n", insert_s > 0 ? alter_s / insert_s : 0.0);
    return 0;
}
