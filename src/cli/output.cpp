#include "cli/output.hpp"

#include <cstdio>
#include <string>

namespace velkor::cli {

namespace {
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kCyan = "\x1b[36m";

void write_out(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}
}  // namespace

void print_banner() {
    const std::string bar = repeat("═", 59);
    const std::string blank = "║" + std::string(59, ' ') + "║\n";
    write_out(std::string(kBold) + "\n");
    write_out("╔" + bar + "╗\n");
    write_out(blank);
    write_out("║" + std::string(14, ' ') + kCyan + "Velkor Network CLI v0.1.0" + kBold + std::string(20, ' ') + "║\n");
    write_out(blank);
    write_out("║" + std::string(6, ' ') + "AI-Native, Agentic, Tokenized Settlement Layer" + std::string(7, ' ') + "║\n");
    write_out(blank);
    write_out("╚" + bar + "╝\n");
    write_out(std::string(kReset) + "\n");
}

void print_header(std::string_view title) {
    write_out("\n" + std::string(kBold) + kCyan + std::string(title) + kReset + ":\n");
    write_out(repeat("─", 60) + "\n");
}

void print_field(std::string_view label, std::string_view value) {
    std::string line = "  " + std::string(kBold) + std::string(label);
    std::size_t n = char_count(label);
    if (n < 20) line.append(20 - n, ' ');
    line += kReset;
    line += " ";
    line += value;
    line += "\n";
    write_out(line);
}

}  // namespace velkor::cli
