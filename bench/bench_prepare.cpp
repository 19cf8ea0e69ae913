// bench_prepare.cpp: a point SELECT by primary key over one connection to a real server,
// executed as a prepared statement (planned once) against the same SELECT sent as text
// each time (parsed, analysed and planned at every request), with the key bound as a
// parameter and written as a literal; and the same point SELECT calling a stored function,
// prepared and sent as text (a kept plan that calls a routine is checked, not planned
// again, at each execution). Compare the ratios of one run, not the times.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/instance.h"
#include "net/client.h"

namespace {

constexpr int ROWS = 1000;

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[size_t(i)] = char(v >> (24 - 8 * i));
    return s;
}
WireParam int_param(int v) { return {"", 1, 5, {false, be32(uint32_t(v))}}; }

bool ok(SvClient& c, const std::string& sql, const std::vector<std::vector<WireParam>>& rows = {}) {
    ClientAnswer a;
    return c.request(sql, &a, rows) && !a.error();
}

// One server with table T (ID INTEGER PRIMARY KEY, NAME VARCHAR(20)) of ROWS rows, and
// one logged-in connection the benchmarks share.
struct Server {
    TestInstance inst;
    std::unique_ptr<ServerProc> proc;
    SvClient client;
    bool up = false;
    Server() {
        proc = std::make_unique<ServerProc>(inst, std::vector<std::string>{"-child"});
        if (!proc->wait_output("Listening at port " + std::to_string(inst.port()), 60000)) return;
        ClientLogin how;
        how.port = inst.port();
        how.user = "SYSDBA";
        how.password = "KOLMEN";
        ClientAnswer a;
        if (!client.login(how, &a)) return;
        if (!ok(client, "create table t(id integer primary key, name varchar(20))")) return;
        std::vector<std::vector<WireParam>> rows;
        for (int i = 1; i <= ROWS; i++)
            rows.push_back({int_param(i), WireParam{"", 1, 30, {false, "name" + std::to_string(i)}}});
        if (!ok(client, "insert into t values (?, ?)", rows)) return;
        up = ok(client, "prepare ps as select id, name from t where id = ?") &&
             ok(client, "create function f_same(x int) return int as begin return x; end") &&
             ok(client, "prepare pf as select f_same(id), name from t where id = ?");
    }
};
Server& server() {
    static Server s;
    return s;
}

// Runs the request with the key bound or written, checking that one row came back.
void run(benchmark::State& st, const std::function<bool(int, ClientAnswer*)>& request) {
    if (!server().up) {
        st.SkipWithError("server did not start");
        return;
    }
    int k = 0;
    for (auto _ : st) {
        ClientAnswer a;
        k = k % ROWS + 1;
        if (!request(k, &a) || a.error() || a.msgs.size() != 3) {
            st.SkipWithError("the point SELECT did not answer one row");
            return;
        }
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_PreparedPointSelect(benchmark::State& st) {
    run(st, [](int k, ClientAnswer* a) { return server().client.request("? ps", a, {{int_param(k)}}); });
}

void BM_TextPointSelectBound(benchmark::State& st) {
    run(st, [](int k, ClientAnswer* a) {
        return server().client.request("select id, name from t where id = ?", a, {{int_param(k)}});
    });
}

void BM_TextPointSelectLiteral(benchmark::State& st) {
    run(st, [](int k, ClientAnswer* a) {
        return server().client.request("select id, name from t where id = " + std::to_string(k), a);
    });
}

void BM_PreparedSelectCallingFunction(benchmark::State& st) {
    run(st, [](int k, ClientAnswer* a) { return server().client.request("? pf", a, {{int_param(k)}}); });
}

void BM_TextSelectCallingFunction(benchmark::State& st) {
    run(st, [](int k, ClientAnswer* a) {
        return server().client.request("select f_same(id), name from t where id = ?", a, {{int_param(k)}});
    });
}

}  // namespace

BENCHMARK(BM_PreparedPointSelect)->MinTime(2.0);
BENCHMARK(BM_PreparedSelectCallingFunction)->MinTime(2.0);
BENCHMARK(BM_TextSelectCallingFunction)->MinTime(2.0);
BENCHMARK(BM_TextPointSelectBound)->MinTime(2.0);
BENCHMARK(BM_TextPointSelectLiteral)->MinTime(2.0);
BENCHMARK_MAIN();
