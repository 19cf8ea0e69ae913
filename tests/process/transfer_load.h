// transfer_load.h: the write load of the backup tests: its tables, and sessions that move one unit of
// money at a time from a random account of bl_a to a random account of bl_b (both
// "id int primary key, bal int", ids 0 .. accounts - 1), one transfer a transaction, until
// stopped. Always from the first table to the second: a backup that saw a transfer in the
// second table but not in the first counts its money twice.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server_session.h"

// Makes the tables of the load over c's session: bl_a with accounts rows of balance,
// bl_m with middle_copies rows of 200 bytes per account, and bl_b as bl_a. bl_m is made
// between the two, so a backup reads it after the first and before the second:
// transfers have time to commit between the two tables' reads.
inline ::testing::AssertionResult make_transfer_tables(SvClient& c, int accounts, int balance, int middle_copies) {
    ClientAnswer a;
    auto run = [&](const std::string& sql) -> ::testing::AssertionResult {
        if (c.request(sql, &a) && !a.closed && !a.error()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << sql.substr(0, 60) << ": " << error_text(a);
    };
    if (auto r = run("create table bl_a (id int primary key, bal int)"); !r) return r;
    for (int from = 0; from < accounts; from += 500) {
        std::string sql = "insert into bl_a values ";
        for (int i = from; i < from + 500 && i < accounts; i++)
            sql += (i > from ? ",(" : "(") + std::to_string(i) + "," + std::to_string(balance) + ")";
        if (auto r = run(sql); !r) return r;
    }
    if (auto r = run("create table bl_m (id int, pad varchar(200))"); !r) return r;
    for (int k = 0; k < middle_copies; k++)
        if (auto r = run("insert into bl_m select id, rpad('m', 200, 'm') from bl_a"); !r) return r;
    if (auto r = run("create table bl_b (id int primary key, bal int)"); !r) return r;
    return run("insert into bl_b select id, bal from bl_a");
}

class TransferLoad {
public:
    // One writer per entry of logins; each logs its own session in (false: it counts as a
    // failure and ends).
    TransferLoad(int accounts, const std::vector<std::function<bool(SvClient&)>>& logins) : accounts_(accounts) {
        for (size_t k = 0; k < logins.size(); k++)
            writers_.emplace_back([this, k, login = logins[k]] { write(login, uint32_t(k + 11)); });
    }
    ~TransferLoad() { stop(); }
    // Returns once n transfers are committed, or a writer has failed.
    void wait_for(int n) const {
        while (transfers_.load() < n && failures_.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int transfers() const { return transfers_.load(); }
    // Stops and joins the writers; the number that failed.
    int stop() {
        stop_ = true;
        for (std::thread& t : writers_)
            if (t.joinable()) t.join();
        return failures_.load();
    }
    std::string first_failure() {
        std::lock_guard<std::mutex> g(m_);
        return first_failure_;
    }

private:
    void write(const std::function<bool(SvClient&)>& login, uint32_t seed) {
        SvClient w;
        ClientAnswer r;
        auto ok = [&](const std::string& sql) { return w.request(sql, &r) && !r.closed && !r.error(); };
        if (!login(w) || !ok("set auto_commit off")) {
            fail("a writer could not log in");
            return;
        }
        std::mt19937 rng(seed);
        while (!stop_.load()) {
            const std::string from = std::to_string(rng() % uint32_t(accounts_));
            const std::string to = std::to_string(rng() % uint32_t(accounts_));
            if (ok("update bl_a set bal = bal - 1 where id = " + from) &&
                ok("update bl_b set bal = bal + 1 where id = " + to) && ok("commit")) {
                transfers_++;
                continue;
            }
            if (r.closed) {
                fail("a writer's connection closed");
                return;
            }
            w.request("rollback", &r);
        }
    }
    void fail(const char* why) {
        std::lock_guard<std::mutex> g(m_);
        if (first_failure_.empty()) first_failure_ = why;
        failures_++;
    }

    const int accounts_;
    std::atomic<bool> stop_{false};
    std::atomic<int> transfers_{0}, failures_{0};
    std::mutex m_;
    std::string first_failure_;
    std::vector<std::thread> writers_;
};
