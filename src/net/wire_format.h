// wire_format.h: the one codec of the client wire protocol: the request and parameter
// block a client sends, the answer messages a server sends, and the column-description
// rule of the result header. Every integer is big-endian. Decoders are bounded by the
// end of their buffer and never read past it. Format: net/format_wire.md.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "types/show_answer.h"

constexpr uint32_t WIRE_SQL_MAX_BYTES = 2097152;  // longest request text
constexpr int WIRE_TYPE_CHAR = 30;
constexpr int WIRE_TYPE_CLOB = 32;
constexpr int WIRE_TYPE_BLOB = 34;
constexpr int WIRE_TYPE_NUMERIC = 7;
constexpr uint32_t WIRE_NUMERIC_DEFAULT_PREC = 0x00260006;  // precision 38, scale 6

// The column-description rule (wire_column_type, wire_column_prec) lives with the
// result-header writers of types, which the statement layer below net uses too.

// One value on the wire: null, or the bytes.
struct WireValue {
    bool is_null = true;
    std::string bytes;
};

// One request parameter as a client binds it.
struct WireParam {
    std::string name;      // empty: unnamed
    uint16_t flags = 1;    // 2 marks a value that comes back (OUT, IN OUT)
    uint16_t type_id = 1;  // TypeID of the value
    WireValue value;
};

// Appends a request ('?', length, text, the skipped byte, the parameter block) to out.
// rows holds the parameter rows (all of the same count); rows after the first travel in
// one chunk, each value with its TypeID byte when version is 301. An empty CHAR, CLOB or
// BLOB value goes as one zero byte (length 0 is NULL).
void wire_put_request(std::string& out, const std::string& sql, const std::vector<std::vector<WireParam>>& rows,
                      int version);

struct WireColumn {
    std::string name;
    uint32_t type_id = 0;
    uint32_t prec = 0;
    uint32_t flags = 0;
};

// One decoded server message.
struct WireMsg {
    char code = 0;                    // 'A', 'R', 'U', 'D', 'I', 'P', 'O', '$', 'M', 'E', 'W', 'N', 'F', 'T', 'K'
    uint32_t count = 0;               // 'U', 'D', 'N'; 'P' and 'O': parameter index / 1008
    uint32_t type_id = 0;             // 'P'
    std::string text;                 // 'I', 'M', 'E', 'W', 'F' (without a trailing zero), 'O' name
    std::vector<WireColumn> columns;  // 'A', '$' (name, number in flags, TypeID, precision)
    std::vector<WireValue> values;    // 'R' (one per column of the last 'A'), 'P' (one)
    uint64_t positions[2] = {0, 0};   // 'T': the transaction and synchronisation positions
};

enum class WireStatus { Ok, Short, Bad };

// Decodes one message from p (n bytes). ncols is the column count of the last 'A' (for
// 'R'). Ok: *used bytes form msg. Short: more bytes are needed. Bad: not a message.
WireStatus wire_decode_msg(const uint8_t* p, size_t n, size_t ncols, WireMsg* msg, size_t* used);

// The text of a value as the shell and the SQL harness show it ("NULL" for null): dates,
// times and intervals as a session with RESULT=CHAR receives them.
std::string wire_value_text(uint32_t type_id, const WireValue& v, bool as_text = false);

// The parts of an error head "[E%d L%d C%d] text": code, line and column (0 when absent).
bool wire_error_head(const std::string& text, int* code, int* line, int* col, std::string* message);
