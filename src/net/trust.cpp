// trust.cpp: the trust file, the trust test and the connect-policy changes. One mutex
// guards both lists; the file is rewritten through a synced temporary file and a rename,
// so a crash never leaves it half written.
#include "net/trust.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <vector>

#include "catalog/schema_objects/databases.h"
#include "catalog/security/security.h"
#include "core/os/file_io.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "net/net_init.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// One rule of either list. Which list it sits in decides whether it admits or refuses, so the rule
// itself does not say.
struct TrustRule {
    uint32_t low, high;  // host order; both 0: anywhere
    // The user stands before the database here, while the file puts the database first. Code that
    // builds a rule by position must follow this order, or the two names swap silently.
    std::string user;
    std::string database;
};

// A plain mutex, not a recursive one: a function that holds it must not call save_trust_setups,
// check_trust or trust_rules_text, which lock it themselves.
pthread_mutex_t trust_ip_mutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<TrustRule> white_ip_list;  // guarded by: trust_ip_mutex
std::vector<TrustRule> black_ip_list;  // guarded by: trust_ip_mutex
// Set by load_trust_info. While it is empty, save_trust_setups writes nothing.
std::string trust_path;

// split_file skips this text because it starts with '#', and the closing line end keeps the first
// rule from being taken as part of the comment.
const char* const TRUST_HEADER =
    "#Trusted db user ip setup:\r\n# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n";

bool ieq(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Only the "anywhere" form matches every address; any other range is taken as written.
bool covers_addr(const TrustRule& r, uint32_t addr) {
    return (r.low == 0 && r.high == 0) || (r.low <= addr && addr <= r.high);
}
bool is_anywhere(uint32_t low, uint32_t high) { return low == 0 && high == 0; }

// The words everydb and everyone act as wildcards only here, at login. Policy changes compare
// names with same_names, where the two are names like any other. Case is ignored in both places.
bool rule_matches(const TrustRule& r, const char* db, const char* user, uint32_t addr) {
    return (ieq(r.database, db) || ieq(r.database, "everydb")) && (ieq(r.user, user) || ieq(r.user, "everyone")) &&
           covers_addr(r, addr);
}

// Accepts exactly four decimal parts of one to three digits, each at most 255. It fails on null,
// on an empty string and on any other character, blanks included.
bool parse_one(const char* s, uint32_t* out) {
    if (!s || !*s) return false;
    int dots = 0, part = 0, digits = 0;
    for (const char* c = s; *c; c++) {
        if (*c == '.') {
            dots++;
            // A dot needs a digit before it, which refuses ".1.2.3" and "1..2.3".
            if (digits == 0) return false;
            part = digits = 0;
        } else if (*c >= '0' && *c <= '9') {
            // "192" builds up as 1, 19, 192. The check on the next line runs after each digit, so
            // "256" fails at its last digit and part cannot grow large.
            part = part * 10 + (*c - '0');
            if (++digits > 3 || part > 255) return false;
        } else {
            return false;
        }
    }
    // The digit test catches a trailing dot: "1.2.3." has three dots but no fourth part.
    if (dots != 3 || digits == 0) return false;
    in_addr a{};
    if (inet_pton(AF_INET, s, &a) != 1) return false;
    *out = ntohl(a.s_addr);
    return true;
}

// Takes the bytes from the highest down: 0x7F000001 gives 127.0.0.1. The longest result, 15
// characters and the terminator, fits the buffer.
std::string dotted(uint32_t a) {
    char b[20];
    snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return b;
}

std::string addr_text(const TrustRule& r) {
    if (is_anywhere(r.low, r.high)) return "anywhere";
    std::string s = dotted(r.low);
    if (r.high != r.low) s += " to " + dotted(r.high);
    return s;
}

// The view's form of a range: "anywhere", one address, or low-high.
std::string range_text(const TrustRule& r) {
    if (is_anywhere(r.low, r.high)) return "anywhere";
    if (r.low == r.high) return dotted(r.low);
    return dotted(r.low) + "-" + dotted(r.high);
}

// Ends the start with exit status 3, after reporting to both the event log and stderr. Callers
// rely on it not returning: load_from goes on to use the parsed range without another check.
[[noreturn]] void start_error(const char* text) {
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", text);
    fprintf(stderr, "%s\n", text);
    sys_exit(3);
}

// Words of one line: separated by blanks, tabs, quotes; at most seven.
struct Line {
    std::vector<std::string> w;
};

std::vector<Line> split_file(const std::string& text) {
    std::vector<Line> lines;
    size_t i = 0, n = text.size();
    auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
    auto is_eol = [](char c) { return c == '\r' || c == '\n'; };
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || is_eol(text[i]))) i++;
        if (i >= n) break;
        if (text[i] == '#') {
            while (i < n && !is_eol(text[i])) i++;
            continue;
        }
        Line l;
        // A line that begins with a quote has an empty first word.
        if (text[i] == '"' || text[i] == '\'') {
            l.w.push_back("");
            i++;
        }
        // Seven is the length of the longest rule: trust, database, user, from, address, to,
        // address.
        while (i < n && !is_eol(text[i]) && l.w.size() < 7) {
            while (i < n && is_sep(text[i])) i++;
            if (i >= n || is_eol(text[i])) break;
            size_t s = i;
            while (i < n && !is_sep(text[i]) && !is_eol(text[i])) i++;
            l.w.push_back(text.substr(s, i - s));
        }
        lines.push_back(std::move(l));
        // Words after the seventh start the next line: continue from here.
    }
    return lines;
}

// Reads two forms of a rule. The full one has "from" as its fourth word and names a database; the
// short one, "trust user from address", has it third and applies to everydb. Both lists are built
// aside and replace the old ones whole at the end, so loading never adds to earlier rules.
void load_from(const std::string& text) {
    std::vector<TrustRule> white, black;
    for (const Line& l : split_file(text)) {
        const auto& w = l.w;
        // Gives null for a word the line does not have. parse_ip_addrs takes a null end address as
        // a range of one address, so the "to" part can be left out.
        auto word = [&](size_t k) -> const char* { return k < w.size() ? w[k].c_str() : nullptr; };
        bool trust = w.size() > 0 && ieq(w[0], "trust"), untrust = w.size() > 0 && ieq(w[0], "untrust");
        bool from4 = w.size() > 3 && ieq(w[3], "from");
        if (w.size() < 4 || (!trust && !untrust) || (from4 && w.size() < 5)) start_error("trust.ini format error.");
        TrustRule r{};
        // In the full form words 4 and 6 are the two addresses and word 5 is the "to" between
        // them. The size check above ensures that word 4 exists.
        if (from4) {
            if (!parse_ip_addrs(word(4), word(6), &r.low, &r.high)) start_error("trust.ini ip addr format error.");
            r.database = w[1];
            r.user = w[2];
            (trust ? white : black).push_back(r);
        } else if (trust && ieq(w[2], "from")) {
            if (!parse_ip_addrs(word(3), word(5), &r.low, &r.high)) start_error("trust.ini ip addr format error.");
            r.database = "everydb";
            r.user = w[1];
            white.push_back(r);
        }
    }
    white_ip_list = std::move(white);
    black_ip_list = std::move(black);
}

std::string file_text() {
    std::string s = TRUST_HEADER;
    for (const TrustRule& r : white_ip_list)
        s += " trust " + r.database + " " + r.user + " from " + addr_text(r) + "\r\n";
    for (const TrustRule& r : black_ip_list)
        s += " untrust " + r.database + " " + r.user + " from " + addr_text(r) + "\r\n";
    return s;
}

// Writes text as the whole trust file: a temporary file beside it, synced, renamed over
// the old one, then the folder synced, so that a crash leaves the old or the new file
// whole and never a half-written one (which would stop every later start).
void write_trust_file(const std::string& text) {
    // The temporary file has to be in the same folder, since a rename works only within one file
    // system. Its name is fixed, so two writers at once would spoil each other's text;
    // save_trust_setups holds the mutex while writing for that reason too.
    std::string tmp = trust_path + ".tmp";
    int fd = file_ops->open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
    if (fd < 0) {
        reg_sys_trace("TRUST", "creating %s failed: %s", tmp.c_str(), strerror(errno));
        om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, tmp.c_str());
    }
    // The sync must succeed before the rename. Otherwise a crash could leave the new name pointing
    // at data that never reached the disk.
    bool ok = file_write_all(fd, text.data(), text.size()) && file_ops->fsync(fd) == 0;
    // Kept now because the close and unlink below may change errno before it is logged.
    int saved = errno;
    file_ops->close(fd);
    if (!ok) {
        file_ops->unlink(tmp.c_str());
        reg_sys_trace("TRUST", "writing %s failed: %s", tmp.c_str(), strerror(saved));
        om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, tmp.c_str());
    }
    (void)SV_FAULT_POINT("net.trust.before_rename");
    if (file_ops->rename(tmp.c_str(), trust_path.c_str()) != 0) {
        saved = errno;
        file_ops->unlink(tmp.c_str());
        reg_sys_trace("TRUST", "renaming %s failed: %s", tmp.c_str(), strerror(saved));
        om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, trust_path.c_str());
    }
    (void)sync_folder_of(trust_path);
}

// A null name compares as the empty string, which is also how alter_conn_policy stores a null
// name.
bool same_names(const TrustRule& r, const char* db, const char* user) {
    return ieq(r.database, db ? db : "") && ieq(r.user, user ? user : "");
}

}  // namespace

bool parse_ip_addrs(const char* from, const char* to, uint32_t* low, uint32_t* high) {
    if (!from || !*from) return false;
    if (strcasecmp(from, "anywhere") == 0) {
        *low = *high = 0;
        return true;
    }
    if (!parse_one(from, low)) return false;
    if (!to) {
        *high = *low;
        return true;
    }
    if (!parse_one(to, high)) return false;
    return *high >= *low;
}

void load_trust_info(const char* folder) {
    std::string dir = folder ? folder : ".";
    bool slash = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    // "/opt/bin" and "/opt/bin/" both give "/opt/bin/../SETUP/trust.ini"; a closing backslash
    // counts as a slash too.
    trust_path = dir + (slash ? "../SETUP/" : "/../SETUP/") + "trust.ini";
    // Opened for writing as well, though it is only read here: a file the server could not rewrite
    // later stops the start now.
    int fd = file_ops->open(trust_path.c_str(), O_RDWR, 0);
    if (fd < 0 && errno == ENOENT) {
        // The default rule enters the list before the file is written, so it holds even when the
        // write fails.
        white_ip_list.assign(1, TrustRule{0, 0, "everyone", "everydb"});
        black_ip_list.clear();
        try {
            write_trust_file(std::string(TRUST_HEADER) + "  trust everydb everyone from anywhere\r\n");
        } catch (const OMEx&) {
            // The rule is in force for this run; the next start tries to write it again.
            clear_error_slot();
        }
        return;
    }
    // A file that exists but cannot be opened is not taken as missing: that would admit
    // everyone in place of the rules it holds.
    if (fd < 0) start_error("trust.ini open error.");
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(fd);
    // A read that breaks off must not pass for the end of the file, or the rules after that point
    // would be lost unnoticed.
    if (n < 0) start_error("trust.ini format error.");
    load_from(text);
}

int check_trust(const char* database, const char* user, uint64_t addr) {
    if (!database || !user) return 0;
    if (strcasecmp(database, "SYSTEM") == 0 && strcasecmp(user, "SYSDBA") == 0 && addr == 0x7F000001) return 1;
    MutexGuard g(&trust_ip_mutex);
    for (const TrustRule& r : black_ip_list)
        if (rule_matches(r, database, user, uint32_t(addr))) return 0;
    for (const TrustRule& r : white_ip_list)
        if (rule_matches(r, database, user, uint32_t(addr))) return 1;
    // A login that no rule mentions is refused, so an empty white list admits nobody but the local
    // administrator above.
    return 0;
}

// The mutex is held through the whole write, so the file matches the lists at one moment and saves
// run one after another.
void save_trust_setups() {
    MutexGuard g(&trust_ip_mutex);
    if (trust_path.empty()) return;
    write_trust_file(file_text());
}

void alter_conn_policy(uint32_t low, uint32_t high, const char* user, const char* database, int op, int mode,
                       bool all) {
    // The save waits until the block below has released the mutex, because save_trust_setups takes
    // it again. A change that alters nothing leaves the file untouched.
    bool save = false;
    {
        MutexGuard g(&trust_ip_mutex);
        std::vector<TrustRule>* list = mode == POLICY_WHITE   ? &white_ip_list
                                       : mode == POLICY_BLACK ? &black_ip_list
                                                              : nullptr;
        if (op == POLICY_ADD) {
            if (!list) {
                save = true;
            } else {
                bool covered = false;
                for (const TrustRule& r : *list)
                    if (same_names(r, database, user) &&
                        (is_anywhere(r.low, r.high) || (!is_anywhere(low, high) && r.low <= low && r.high >= high)))
                        covered = true;
                if (covered) {
                    reg_sys_trace("TRUST", "there is had some same trust policy");
                } else {
                    std::vector<TrustRule> kept;
                    for (const TrustRule& r : *list)
                        if (!(same_names(r, database, user) &&
                              (is_anywhere(low, high) || (low <= r.low && r.high <= high))))
                            kept.push_back(r);
                    kept.push_back(TrustRule{low, high, user ? user : "", database ? database : ""});
                    *list = std::move(kept);
                    save = true;
                }
            }
        } else if (op == POLICY_DROP) {
            size_t removed = 0;
            // Keeps the rules that pred does not pick, in their order, and adds the number dropped
            // to removed, which decides below whether to save.
            auto drop_if = [&](std::vector<TrustRule>& l, auto pred) {
                size_t before = l.size();
                std::vector<TrustRule> kept;
                for (const TrustRule& r : l)
                    if (!pred(r)) kept.push_back(r);
                l = std::move(kept);
                removed += before - l.size();
            };
            // Empties both lists, whatever names, range or all flag were given.
            if (mode == POLICY_BOTH) {
                drop_if(white_ip_list, [](const TrustRule&) { return true; });
                drop_if(black_ip_list, [](const TrustRule&) { return true; });
            } else if (list && !all) {
                for (size_t i = 0; i < list->size(); i++) {
                    const TrustRule& r = (*list)[i];
                    if (same_names(r, database, user) && r.low == low && r.high == high) {
                        list->erase(list->begin() + long(i));
                        removed = 1;
                        // The loop has to end here, because erase leaves r referring to a slot
                        // whose rule has moved or gone.
                        break;
                    }
                }
            } else if (list && !database) {
                drop_if(*list, [](const TrustRule&) { return true; });
            } else if (list) {
                // Here the range is ignored: each rule of the database goes, or only those of the
                // named user.
                drop_if(*list,
                        [&](const TrustRule& r) { return ieq(r.database, database) && (!user || ieq(r.user, user)); });
            }
            if (removed) save = true;
            else reg_sys_trace("TRUST", "no trust policy be delete");
        }
    }
    if (save) save_trust_setups();
}

namespace {
// A name goes into the trust file as one word: blanks, tabs, quotes and line ends would
// split it or start another rule when the file is read back at the next start.
bool policy_word_ok(const char* w) {
    // Null means the statement named nothing, which is allowed. An empty name is not: split_file
    // would see no word there and the words after it would move up by one.
    if (!w) return true;
    if (!*w) return false;
    for (const char* c = w; *c; c++)
        if (*c == ' ' || *c == '\t' || *c == '"' || *c == '\'' || *c == '\r' || *c == '\n') return false;
    return true;
}

constexpr int SYS_OP_CONN_POLICY = 46;  // the system operation of connect-policy changes

// Leaves id untouched when the database is not found.
bool catalog_db_id(const char* name, int* id) {
    DBInfo info{};
    if (!get_db_info(name, info)) return false;
    *id = info.db_id;
    return true;
}
}  // namespace

bool (*trust_db_lookup)(const char* name, int* id) = catalog_db_id;

void check_conn_policy(const char* from_ip, const char* to_ip, const char* user, const char* database, bool all,
                       int cur_db_id, int cur_user_id, uint32_t* low, uint32_t* high) {
    *low = *high = 0;
    // With all set the addresses are not even parsed, and the range stays 0 and 0.
    if (!all && !parse_ip_addrs(from_ip, to_ip, low, high)) om_raise(ERR_LVL_ERROR, ERR_BAD_TRUST_IP);
    if (!policy_word_ok(database) || !policy_word_ok(user)) om_raise(ERR_LVL_ERROR, ERR_BAD_TRUST_IP);
    if (!sys_check_auth(cur_db_id, cur_user_id, 0, 0, 0, 0, SYS_OP_CONN_POLICY)) om_raise(ERR_LVL_ERROR, ERR_NO_AUTH);
    // No database counts as everydb here. Both reach beyond a single database, so they need the
    // session to be in database 1.
    if (!database || strcasecmp(database, "everydb") == 0) {
        if (cur_db_id != 1) om_raise(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
        return;
    }
    int db_id = 0;
    if (!trust_db_lookup(database, &db_id)) om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, database);
    // A session in database 1 may change the policy of any existing database, other sessions only
    // that of their own.
    if (cur_db_id != 1 && db_id != cur_db_id) om_raise(ERR_LVL_ERROR, ERR_NO_AUTH);
}

std::string trust_rules_text() {
    MutexGuard g(&trust_ip_mutex);
    std::string s;
    for (const TrustRule& r : black_ip_list) s += "blacklist|" + r.database + "|" + r.user + "|" + range_text(r) + "\n";
    for (const TrustRule& r : white_ip_list) s += "whitelist|" + r.database + "|" + r.user + "|" + range_text(r) + "\n";
    return s;
}

void sys_back_white_list_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    using namespace sysview;
    // One record is refilled for each rule, so add has to pack it into a row before the next rule
    // overwrites it.
    RowRecord r(SYS_BLACK_WHITE_LIST_COLS);
    OMVar* c = r.rec->cols;
    MutexGuard g(&trust_ip_mutex);
    auto add = [&](const char* kind, const TrustRule& t) {
        set_int(&c[0], my_node_id);
        set_text(&c[1], kind);
        set_text(&c[2], t.database.c_str());
        set_text(&c[3], t.user.c_str());
        set_text(&c[4], range_text(t).c_str());
        rows.append(make_srow(ctx, r.rec));
    };
    for (const TrustRule& t : black_ip_list) add("blacklist", t);
    for (const TrustRule& t : white_ip_list) add("whitelist", t);
}

// A null path leaves trust_path empty, so later policy changes stay in memory and touch no file.
void test_trust_reset(const char* path) {
    MutexGuard g(&trust_ip_mutex);
    white_ip_list.clear();
    black_ip_list.clear();
    trust_path = path ? path : "";
}
