#pragma once
// Writing JSON text by hand where the exact bytes are signed or hashed and
// must match what peers produce: minimal string escaping.
#include <string>
#include <string_view>

namespace velkor::types {

// Appends `text` as a JSON string: the quotation mark and the backslash are
// escaped, backspace, tab, line feed, form feed and carriage return become
// \b \t \n \f \r, other characters below 0x20 become \u00XX (lower-case hex);
// everything else (the solidus, DEL, non-ASCII bytes) is copied unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velkor::types
