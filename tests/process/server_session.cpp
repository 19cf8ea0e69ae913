// server_session.cpp: starting a test instance's server, logging in, and reading answers
// as text for the process tests. Nothing here asserts: results go back to the caller,
// which decides whether a failure ends its test.
#include "server_session.h"

#include "net/wire_format.h"

// Carries a process test from writing the instance's settings, through starting its server and
// logging in, to reading the answers. The settings file is written first, so that the program
// started later finds it. The start and login steps return an AssertionResult holding the server's
// output on failure. The readers walk the messages of one ClientAnswer in order, so a column
// description must precede the rows it types.
void use_durable_settings(const TestInstance& inst) {
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                                        "    def_redo_file_size = 32;\r\n"
                                        "    strictly_commit = true;\r\n");
}

::testing::AssertionResult start_server(const TestInstance& inst, std::unique_ptr<ServerProc>* proc,
                                        const std::vector<std::string>& env, int start_ms) {
    *proc = std::make_unique<ServerProc>(inst, std::vector<std::string>{"-child"}, env);
    if ((*proc)->wait_output("Listening at port " + std::to_string(inst.port()), start_ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the server did not listen within " << start_ms << " ms:\n"
                                         << (*proc)->output();
}

ClientLogin login_of(const TestInstance& inst, const std::string& user, const std::string& password) {
    ClientLogin h;
    h.port = inst.port();
    h.user = user;
    h.password = password;
    return h;
}

::testing::AssertionResult log_in(SvClient& c, const ClientLogin& how, const ServerProc& server) {
    // Filled by the login even though callers never see it: its codes and error text go into the
    // failure message.
    ClientAnswer a;
    if (c.login(how, &a)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "login of " << how.user << " failed (" << answer_codes(a) << " "
                                         << error_text(a) << "):\n"
                                         << server.output();
}

std::string answer_codes(const ClientAnswer& a) {
    std::string s;
    for (const WireMsg& m : a.msgs) s += m.code;
    return s;
}

// With the default separator a row of 3 and 30 becomes "3|30"; an answer coded "ARRK" gives two
// entries.
std::vector<std::string> answer_rows(const ClientAnswer& a, const std::string& sep) {
    std::vector<std::string> out;
    std::vector<uint32_t> types;
    for (const WireMsg& m : a.msgs) {
        if (m.code == 'A') {
            types.clear();
            for (const WireColumn& col : m.columns) types.push_back(col.type_id);
        }
        if (m.code != 'R') continue;
        std::string row;
        for (size_t i = 0; i < m.values.size(); i++) {
            if (i) row += sep;
            // A value beyond the described columns, or before any description, is read as type 0.
            row += wire_value_text(i < types.size() ? types[i] : 0, m.values[i], a.values_as_text);
        }
        out.push_back(row);
    }
    return out;
}

std::vector<int64_t> answer_ints(const ClientAnswer& a, size_t col) {
    std::vector<int64_t> out;
    uint32_t type = 0;
    for (const WireMsg& m : a.msgs) {
        if (m.code == 'A' && m.columns.size() > col) type = m.columns[col].type_id;
        // Rows too short for col are skipped, so the result can hold fewer entries than the answer
        // has rows.
        if (m.code != 'R' || m.values.size() <= col) continue;
        // std::stoll throws when the text does not start with a number, so col must name an
        // integer column.
        out.push_back(std::stoll(wire_value_text(type, m.values[col])));
    }
    return out;
}

std::string error_text(const ClientAnswer& a) { return a.error() ? a.error()->text : ""; }
