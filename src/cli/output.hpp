#pragma once
// Console output routines (the subset the entry needs; the RPC road brings the rest).
#include <string_view>

namespace velkor::cli {
void print_banner();
void print_header(std::string_view title);
void print_field(std::string_view label, std::string_view value);
}  // namespace velkor::cli
