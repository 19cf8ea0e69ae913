// shell.h: the SQL shell over the client library: splitting input into statements, showing
// answers as aligned tables, and running a script. The program (sql_main.cpp) adds the
// options and line editing.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "net/client.h"

// Collects input lines into statements: a statement ends with ';' at the end of a line
// (outside quotes) or with a line holding only '/'.
class StatementSplitter {
public:
    // Adds a line; true when a statement is complete (taken with take()).
    bool add_line(const std::string& line);
    std::string take();
    bool pending() const { return !buf_.empty(); }
    int first_line() const { return first_line_; }  // line of the statement's start (1-based)
    void skip_line() { line_no_++; }                // a line read for something else (a command)

private:
    std::string buf_;
    bool in_quote_ = false;
    bool in_block_ = false;  // a procedural block or routine definition: only '/' ends it
    int line_no_ = 0;
    int first_line_ = 0;
};

// The answer as the shell shows it: tables for result sets (or, expanded, one block of
// "name | value" lines per row), counts of inserted, changed and deleted rows, OUT
// parameters, errors (with their line and column), and "OK" for a statement that
// succeeded and showed nothing else. Binary values print as hexadecimal. *failed is set
// when the answer held an error.
std::string render_answer(const ClientAnswer& a, bool* failed, bool expanded = false);

// Writes what the shell shows, whole: a value's text may hold a NUL byte, which must not
// end the answer there.
void write_shown(FILE* out, const std::string& shown);

using ShellExec = std::function<bool(const std::string&, ClientAnswer*)>;
// Sends an IMPORT or LOAD ... FROM STREAM statement with the lines of its stream.
using ShellImport = std::function<bool(const std::string& stmt, const std::vector<std::string>& lines, ClientAnswer*)>;

// What \timing and \x set, at the prompt and in a script alike.
struct ShellDisplay {
    bool timing = false;    // each answer followed by its time
    bool expanded = false;  // one block of "name | value" lines per row
};

// Runs every statement and shell command of script through exec (commands as at the
// prompt: describe, \timing, \x, \import through import, help; quit ends the run),
// handing what each shows to show as soon as it has its answer. Returns 1 when a
// statement or command failed or the connection was lost, else 0; with stop_at_error
// the first failure ends the run. A script starts with timing and expanded display off.
int run_script(const std::string& script, const std::string& name, const ShellExec& exec,
               const std::function<void(const std::string&)>& show, bool stop_at_error = false,
               const ShellImport& import = nullptr);

// The shell's own commands, read on a line of their own when no statement is pending.
enum class ShellCmdKind { NONE, HELP, QUIT, TIMING, EXPANDED, DESCRIBE, IMPORT, BAD };
struct ShellCommand {
    ShellCmdKind kind = ShellCmdKind::NONE;
    std::string arg;   // DESCRIBE: the object's name; IMPORT: the file
    std::string rest;  // IMPORT: the IMPORT or LOAD statement
};
// What a line is; NONE for SQL (and BAD, with arg the reason, for a malformed command).
ShellCommand shell_command(const std::string& line);
// Runs a command other than NONE and QUIT: what it shows goes to *shown, *failed when it
// failed (BAD, describe of nothing, an unreadable file, an import's error). False when
// the connection was lost.
bool run_shell_command(const ShellCommand& cmd, ShellDisplay* display, const ShellExec& exec, const ShellImport& import,
                       std::string* shown, bool* failed);
// The text `help` and `\?` show.
std::string shell_help();
// True for an IMPORT or LOAD statement that reads FROM STREAM: its lines must come with it
// (\import), or the server waits for a stream the shell never sends.
bool needs_stream(const std::string& sql);

// DESCRIBE name ([schema.]table or view): its columns (name, type, NOT NULL, default),
// then its indexes and its constraints, from the catalog views, through exec.
std::string describe_object(const std::string& name, const ShellExec& exec, bool* failed);
// DESCRIBE with no name: the tables and views the user can see outside the system's own
// schema, with their schema and kind.
std::string list_objects(const ShellExec& exec, bool* failed);
// A column's type as it was declared, from the catalog's type name, scale and VARYING.
std::string column_type_text(const std::string& type, int64_t scale, bool varying);
