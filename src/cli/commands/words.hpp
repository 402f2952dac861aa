#pragma once
// The top-level command table: one row per command word, in the order help
// lists them, and the `Cli` record with the global options.
//
// A row knows the word's grammar and one operation that reads the word's
// matches into its records and runs them. Both are defined in the word's own
// translation unit with VELKOR_COMMAND_WORD, so no file instantiates the
// records of the whole command tree and a change to one module rebuilds
// that module and the link:
//
//   namespace velkor::cli::wallet {
//   VELKOR_COMMAND_WORD(WalletCommand, run_wallet)
//   }
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli {

// Reads a word's records from its matches, calls `ready` once they are read
// (a reading failure is a usage error and comes before it), then runs them.
using RunWordFn = void (*)(grammar::Matches& matches, const std::function<void()>& ready);

struct CommandRow {
    std::string_view name;
    std::string_view about;
    grammar::SpecFn grammar = nullptr;
    RunWordFn run = nullptr;
};

inline constexpr std::size_t kCommandCount = 124;

// Every command word, in table order.
extern const std::array<CommandRow, kCommandCount> kCommandRows;

// The row of a command word, or null.
const CommandRow* find_command_word(std::string_view name);

// The global options of a parsed command line.
struct Cli {
    bool verbose = false;
    std::string format;
};

VELKOR_DECLARE_GRAMMAR(Cli);

// The program's grammar: name, version and about text, the global options
// and the command words.
const grammar::ProgramSpec& program_spec();

}  // namespace velkor::cli

// Defines, in the word's namespace, `word_grammar()` and `run_word()` for a
// command word whose records are `Type` and whose run operation is `run_fn`.
#define VELKOR_COMMAND_WORD(Type, run_fn)                                                               \
    const ::velkor::cli::grammar::CommandSpec& word_grammar();                                          \
    void run_word(::velkor::cli::grammar::Matches& matches, const std::function<void()>& ready);       \
    const ::velkor::cli::grammar::CommandSpec& word_grammar() { return ::velkor::cli::grammar::spec_of<Type>(); } \
    void run_word(::velkor::cli::grammar::Matches& matches, const std::function<void()>& ready) {      \
        const Type command = ::velkor::cli::grammar::read<Type>(matches);                               \
        ready();                                                                                        \
        run_fn(command);                                                                                \
    }
