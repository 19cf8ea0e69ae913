// sql_script.h: the SQL script runner: files of "statement ok", "statement error N",
// "statement error code C [text]" and
// "query <types> [rowsort] [names=A,B]" records (names: the columns' names as described), "connect <login words>" and
// "connect refused <login words>", "restart", "file <path>", "write <path>" and "stream <path>", run one statement at a
// time through an executor (the client library against a real server, or recorded answers in tests). A query row
// holding line breaks is compared as one expected line per line, CR shown as \r. In a
// statement "{{N*text}}" stands for N copies of text (long generated statements). The
// first difference stops the run and is reported with its file and line.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "net/client.h"

struct ScriptResult {
    bool ok = true;
    int line = 0;         // line of the failing record (1-based)
    std::string message;  // "file:line: what differs"
    int records = 0;      // records run
};

// Runs one statement: false when the connection failed.
using SqlExecutor = std::function<bool(const std::string& sql, ClientAnswer* answer)>;

// Logs in again with the given login words after the user and password ("connect" record;
// an empty text logs in as at the start): false when the login failed.
using SqlConnector = std::function<bool(const std::string& login_words)>;

// What records beside statements ask of the server under test. "restart": stop it and
// start it again on the same root, logged in as at the start (false when it did not come
// back). "file <path>": the text of a file of its root (false when it cannot be read);
// the record's lines after "----" are the file's lines, a CR shown as "\r". "write <path>":
// the record's lines after "----", each ended by a line feed, become that file of the root
// (false when it cannot be written).
// "stream <path> [number N] [pieces K]": the next SQL text (an IMPORT or LOAD ... FROM
// STREAM) runs with the lines of that file of the root streamed to it (import number N,
// default 0; K lines per LOAD piece, default one line at a time as IMPORT sends them);
// the record's lines after "----" are "position P" (the position the server answered),
// then one "warning <text> | <line>" per rejected line, then "error <text>" when the
// statement failed.
struct SqlServerHooks {
    std::function<bool()> restart;
    std::function<bool(const std::string& sql, int64_t number, const std::vector<std::string>& lines,
                       int piece_lines, int64_t* pos, ClientAnswer* answer)>
        stream;
    std::function<bool(const std::string& path, std::string* text)> read_file;
    std::function<bool(const std::string& path, const std::string& text)> write_file;
};

// Runs the script text (named file in reports). Without a connector a "connect" record
// fails the run, and so do "restart", "file" and "write" without their hook. "connect refused"
// passes when the login fails, and the session before it goes on.
ScriptResult run_sql_script(const std::string& file, const std::string& text, const SqlExecutor& exec,
                            const SqlConnector& connect = nullptr, const SqlServerHooks* server = nullptr);

// True when an 'E' text carries error row number's external code and a message matching
// the row's message (its placeholders match anything).
bool error_matches_row(const std::string& err_text, int number);
// True when an 'E' text's head carries the external code and, when text is not empty,
// exactly that message ("statement error code N [text]").
bool error_matches_code(const std::string& err_text, int code, const std::string& text);

// Every message of an answer decoded from recorded bytes (for tests of result paths).
ClientAnswer decode_answer_bytes(const std::string& bytes);
