// shell.h: the SQL shell over the client library: splitting input into statements, showing
// answers as aligned tables, and running a script. The program (sql_main.cpp) adds the
// options and line editing.
#pragma once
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

private:
    std::string buf_;
    bool in_quote_ = false;
    bool in_block_ = false;  // a procedural block or routine definition: only '/' ends it
    int line_no_ = 0;
    int first_line_ = 0;
};

// The answer as the shell shows it: tables for result sets, counts, messages, errors
// (with their line and column). *failed is set when the answer held an error.
std::string render_answer(const ClientAnswer& a, bool* failed);

// Runs every statement of script through exec, writing what it shows to out. Returns 1
// when a statement failed or the connection was lost, else 0.
int run_script(const std::string& script, const std::string& name,
               const std::function<bool(const std::string&, ClientAnswer*)>& exec, std::string* out);
