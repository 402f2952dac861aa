#pragma once
// The command-line grammar: a small declarative engine.
//
// A command's argument record is an ordinary struct. Its grammar is declared
// once, next to the struct, as a static table of arguments bound to the
// struct's members by member pointer; the same table drives parsing, help text
// and reading back into the struct. Sub-command sets are std::variants of
// records; their grammar lists the names and about texts of the alternatives
// in variant order. Tables are constexpr data: nothing is built for commands
// that are not on the command line.
//
//   struct WalletListCmd { bool detailed = false; std::string rpc; };
//   VELKOR_ARGS(WalletListCmd,
//       flag<&Self::detailed>("detailed", "detailed").help("Show detailed information"),
//       opt<&Self::rpc>("rpc", "rpc").value_name("RPC").def(kDefaultRpc).help("RPC endpoint"))
//
//   using WalletCommand = std::variant<WalletCreateCmd, WalletListCmd>;
//   VELKOR_SUBCOMMANDS(WalletCommand,
//       {"create", "Create a new permissionless wallet"},
//       {"list", "List all wallets"})
//
// VELKOR_ARGS / VELKOR_SUBCOMMANDS define a function found by
// argument-dependent lookup: use them in a .cpp, in the record's own
// namespace. A type whose grammar other files need (a module's top-level
// set) is declared in the module's header with VELKOR_DECLARE_GRAMMAR(Type).
#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velkor::cli::grammar {

inline constexpr std::string_view kDefaultRpc = "http://127.0.0.1:8545";
// The network's public RPC service: where commands that act on the public
// network (joining, node aliases) go when no endpoint is given.
inline constexpr std::string_view kPublicRpc = "https://rpc.velkor.network";

using u128 = unsigned __int128;

// ---------------------------------------------------------------------------
// Parsed result
// ---------------------------------------------------------------------------

enum class Source : std::uint8_t { None, Default, Env, CommandLine };

struct ArgMatch {
    std::string_view id;
    std::vector<std::string> values;  // one per value (after comma splitting)
    Source source = Source::None;
    std::size_t occurrences = 0;      // times given on the command line
};

struct CommandSpec;

struct Matches {
    const CommandSpec* spec = nullptr;
    std::string name;                  // the command word of this level
    std::vector<ArgMatch> args;
    std::string sub_name;              // chosen sub-command, empty if none
    std::unique_ptr<Matches> sub;

    ArgMatch* find(std::string_view id);
    const ArgMatch* find(std::string_view id) const;
    // Removes the chosen sub-command from this level, as the readers take it.
    std::pair<std::string, std::unique_ptr<Matches>> take_sub();
};

// A reading failure: reported by the parser as a usage error (status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

enum class ArgKind : std::uint8_t {
    Flag,       // present or not (a bool field), takes no value
    Value,      // takes values
};

using ValidateFn = std::optional<std::string> (*)(std::string_view raw);
using StoreFn = void (*)(void* record, ArgMatch* match);

struct ArgSpec {
    std::string_view id;
    std::string_view long_name;     // without "--"; empty for a positional
    char short_name = 0;
    std::string_view vname;         // shown as <NAME>; defaults to the id upper-cased
    std::string_view help_text;
    std::string_view long_help;     // shown by --help when set
    std::string_view default_value;
    bool has_default = false;
    std::string_view env;           // environment fallback (value hidden in help unless env_shown)
    std::string_view possible;      // comma-separated closed list of values
    std::string_view conflicts;     // comma-separated ids
    std::string_view requires_;     // comma-separated ids
    ArgKind kind = ArgKind::Value;
    bool positional = false;
    bool required = false;
    bool multiple = false;          // repeatable / several values
    bool last = false;              // positional taking every remaining word
    bool hidden = false;
    bool global = false;
    bool allow_hyphen = false;      // values may begin with '-'
    char delimiter = 0;             // split values at this character
    bool greedy = false;            // an occurrence takes every following word up to the next option
    bool field_optional = true;     // the bound field can be absent/false
    ValidateFn validate = nullptr;
    StoreFn store = nullptr;
    std::string_view type_name;     // for range messages
    bool env_value_shown = false;   // help shows the variable's value when set
    bool os_path = false;           // a file-system path: any bytes, UTF-8 or not

    constexpr ArgSpec shrt(char c) const { auto a = *this; a.short_name = c; return a; }
    constexpr ArgSpec value_name(std::string_view v) const { auto a = *this; a.vname = v; return a; }
    constexpr ArgSpec help(std::string_view v) const { auto a = *this; a.help_text = v; return a; }
    constexpr ArgSpec long_help_text(std::string_view v) const { auto a = *this; a.long_help = v; return a; }
    constexpr ArgSpec def(std::string_view v) const {
        auto a = *this; a.default_value = v; a.has_default = true; return a;
    }
    constexpr ArgSpec env_var(std::string_view v) const { auto a = *this; a.env = v; return a; }
    // The environment fallback, and help shows its value ("[env: NAME=value]").
    constexpr ArgSpec env_var_shown(std::string_view v) const {
        auto a = *this; a.env = v; a.env_value_shown = true; return a;
    }
    constexpr ArgSpec possible_values(std::string_view v) const { auto a = *this; a.possible = v; return a; }
    constexpr ArgSpec conflicts_with(std::string_view v) const { auto a = *this; a.conflicts = v; return a; }
    constexpr ArgSpec requires_ids(std::string_view v) const { auto a = *this; a.requires_ = v; return a; }
    constexpr ArgSpec req() const { auto a = *this; a.required = true; return a; }
    constexpr ArgSpec hide() const { auto a = *this; a.hidden = true; return a; }
    constexpr ArgSpec glob() const { auto a = *this; a.global = true; return a; }
    constexpr ArgSpec hyphen_values() const { auto a = *this; a.allow_hyphen = true; return a; }
    constexpr ArgSpec delim(char c) const { auto a = *this; a.delimiter = c; a.multiple = true; return a; }
    // Repeatable; each occurrence takes one or more words (up to the next
    // word that begins with a hyphen; a value attached with "=" stands
    // alone), and every word is split at `c`, empty pieces kept.
    constexpr ArgSpec words(char c) const { auto a = delim(c); a.greedy = true; return a; }
    // A value that must not be empty (paths): "" is a usage error.
    constexpr ArgSpec non_empty() const;
    // A file-system path, taken as the bytes given: on Linux a file name
    // need not be UTF-8, so this value (unlike every other word of the
    // command line) is not refused for holding bytes that are no UTF-8.
    constexpr ArgSpec path_bytes() const { auto a = *this; a.os_path = true; return a; }
    constexpr ArgSpec trailing() const {
        auto a = *this; a.last = true; a.multiple = true; a.allow_hyphen = true; return a;
    }
};

namespace detail {
inline std::optional<std::string> check_non_empty(std::string_view raw) {
    if (raw.empty()) return std::string("a value must not be empty");
    return std::nullopt;
}
}  // namespace detail

constexpr ArgSpec ArgSpec::non_empty() const {
    auto a = *this;
    a.validate = &detail::check_non_empty;
    return a;
}

struct CommandSpec;
using SpecFn = const CommandSpec& (*)();
using ReadFn = void (*)(void* dest, Matches& m);

struct SubSpec {
    std::string_view name;
    std::string_view about;
    std::string_view long_about;
    SpecFn spec = nullptr;
};

struct CommandSpec {
    std::string_view about;
    std::string_view long_about;
    std::span<const ArgSpec> args;
    std::span<const SubSpec> subs;
    SpecFn nested = nullptr;          // a record whose field holds a sub-command set
    bool subcommand_required = false;
    bool help_on_empty = false;       // no arguments at all: help as an error
    ReadFn read = nullptr;            // reads the bound type from matches into *dest
};

// ---------------------------------------------------------------------------
// Value readers per field type
// ---------------------------------------------------------------------------

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type { using type = T; };
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type { using type = T; };

template <class M> struct member_traits;
template <class C, class F> struct member_traits<F C::*> {
    using record = C;
    using field = F;
};

template <class T> struct scalar { using type = T; };
template <class T> struct scalar<std::optional<T>> { using type = T; };
template <class T> struct scalar<std::vector<T>> { using type = T; };
template <class T>
using scalar_t = typename scalar<T>::type;

// Parses one raw value as T; returns the reason text on failure.
template <class T>
std::optional<std::string> check_value(std::string_view raw);
template <class T>
T convert_value(const std::string& raw);

std::optional<std::string> check_signed(std::string_view raw, long long min, long long max);
std::optional<std::string> check_unsigned(std::string_view raw, unsigned long long max);
std::optional<std::string> check_u128(std::string_view raw);
std::optional<std::string> check_float(std::string_view raw);
std::optional<std::string> check_bool(std::string_view raw);
long long to_signed(const std::string& raw);
unsigned long long to_unsigned(const std::string& raw);
u128 to_u128(const std::string& raw);
double to_double(const std::string& raw);
float to_float(const std::string& raw);  // rounded once, to single precision
bool to_bool(const std::string& raw);

template <class T>
std::optional<std::string> check_value(std::string_view raw) {
    if constexpr (std::is_same_v<T, std::string>) {
        (void)raw;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        return check_bool(raw);
    } else if constexpr (std::is_same_v<T, u128>) {
        return check_u128(raw);
    } else if constexpr (std::is_floating_point_v<T>) {
        return check_float(raw);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return check_signed(raw, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    } else if constexpr (std::is_integral_v<T>) {
        return check_unsigned(raw, std::numeric_limits<T>::max());
    } else {
        static_assert(sizeof(T) == 0, "unsupported argument field type");
    }
}

template <class T>
T convert_value(const std::string& raw) {
    if constexpr (std::is_same_v<T, std::string>) return raw;
    else if constexpr (std::is_same_v<T, bool>) return to_bool(raw);
    else if constexpr (std::is_same_v<T, u128>) return to_u128(raw);
    else if constexpr (std::is_same_v<T, float>) return to_float(raw);
    else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(to_double(raw));
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return static_cast<T>(to_signed(raw));
    else return static_cast<T>(to_unsigned(raw));
}

[[noreturn]] void missing_required(std::string_view id);

template <auto M>
void store_member(void* record, ArgMatch* match) {
    using Tr = member_traits<decltype(M)>;
    using F = typename Tr::field;
    auto& field = static_cast<typename Tr::record*>(record)->*M;
    const bool has = match != nullptr && match->source != Source::None;
    if constexpr (std::is_same_v<F, bool>) {
        if (!has) missing_required(match ? match->id : std::string_view{});
        field = match->values.empty() ? true : to_bool(match->values.back());
    } else if constexpr (is_optional<F>::value) {
        if (!has || match->values.empty()) field.reset();
        else field = convert_value<typename is_optional<F>::type>(match->values.back());
    } else if constexpr (is_vector<F>::value) {
        field.clear();
        if (has)
            for (auto& v : match->values) field.push_back(convert_value<typename is_vector<F>::type>(v));
    } else {
        if (!has || match->values.empty()) missing_required(match ? match->id : std::string_view{});
        if constexpr (std::is_same_v<F, std::string>) field = std::move(match->values.back());
        else field = convert_value<F>(match->values.back());
    }
}

template <class T>
constexpr std::string_view type_name_of() {
    if constexpr (std::is_same_v<T, std::string>) return "text";
    else if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_same_v<T, u128>) return "u128";
    else if constexpr (std::is_same_v<T, float>) return "f32";
    else if constexpr (std::is_floating_point_v<T>) return "f64";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else return "value";
}

template <class T>
std::optional<std::string> check_fn(std::string_view raw) {
    return check_value<T>(raw);
}

}  // namespace detail

// An option taking a value (`--long VALUE`), bound to a member.
template <auto M>
constexpr ArgSpec opt(std::string_view id, std::string_view long_name) {
    using F = typename detail::member_traits<decltype(M)>::field;
    using S = detail::scalar_t<F>;
    ArgSpec a;
    a.id = id;
    a.long_name = long_name;
    a.kind = ArgKind::Value;
    a.multiple = detail::is_vector<F>::value;
    a.field_optional = detail::is_optional<F>::value || detail::is_vector<F>::value;
    a.validate = &detail::check_fn<S>;
    a.store = &detail::store_member<M>;
    a.type_name = detail::type_name_of<S>();
    return a;
}

// A positional value, bound to a member. Required unless the field is an
// optional, a vector, or the argument has a default.
template <auto M>
constexpr ArgSpec pos(std::string_view id) {
    ArgSpec a = opt<M>(id, {});
    a.positional = true;
    return a;
}

// A switch (`--long`, no value): true when present, bound to a bool member.
template <auto M>
constexpr ArgSpec flag(std::string_view id, std::string_view long_name) {
    using F = typename detail::member_traits<decltype(M)>::field;
    static_assert(std::is_same_v<F, bool>, "flag() binds a bool member");
    ArgSpec a;
    a.id = id;
    a.long_name = long_name;
    a.kind = ArgKind::Flag;
    a.field_optional = false;  // the parser always stores a value for a switch
    a.store = &detail::store_member<M>;
    a.type_name = "bool";
    return a;
}

// ---------------------------------------------------------------------------
// Reading records and sub-command sets
// ---------------------------------------------------------------------------

template <class T>
const CommandSpec& spec_of() {
    return command_spec(std::type_identity<T>{});
}

template <class T>
T read(Matches& m) {
    T value{};
    spec_of<T>().read(&value, m);
    return value;
}

namespace detail {

void read_args(std::span<const ArgSpec> args, void* record, Matches& m);
[[noreturn]] void missing_subcommand();
[[noreturn]] void unknown_subcommand(std::string_view name);

template <class T>
void read_record(void* dest, Matches& m) {
    read_args(spec_of<T>().args, dest, m);
}

template <class V, std::size_t I = 0>
void emplace_by_index(V& out, std::size_t index, Matches& m) {
    if constexpr (I < std::variant_size_v<V>) {
        if (index == I) {
            using Alt = std::variant_alternative_t<I, V>;
            Alt alt{};
            spec_of<Alt>().read(&alt, m);
            out.template emplace<I>(std::move(alt));
            return;
        }
        emplace_by_index<V, I + 1>(out, index, m);
    }
}

template <class V>
void read_variant(void* dest, Matches& m) {
    const auto& subs = spec_of<V>().subs;
    auto [name, sub] = m.take_sub();
    if (name.empty() || !sub) missing_subcommand();
    for (std::size_t i = 0; i < subs.size(); ++i) {
        if (subs[i].name == name) {
            emplace_by_index(*static_cast<V*>(dest), i, *sub);
            return;
        }
    }
    unknown_subcommand(name);
}

template <class T, auto Field>
void read_record_with_sub(void* dest, Matches& m) {
    read_args(spec_of<T>().args, dest, m);
    using V = typename member_traits<decltype(Field)>::field;
    read_variant<V>(&(static_cast<T*>(dest)->*Field), m);
}

template <class V>
const CommandSpec& variant_spec_fn() {
    return spec_of<V>();
}

}  // namespace detail

struct SubInfo {
    std::string_view name;
    std::string_view about;
    std::string_view long_about = {};
};

template <class T>
constexpr CommandSpec record(std::span<const ArgSpec> args, std::string_view about = {},
                             std::string_view long_about = {}) {
    CommandSpec s;
    s.about = about;
    s.long_about = long_about;
    s.args = args;
    s.read = &detail::read_record<T>;
    return s;
}

// A record whose member `Field` holds a sub-command set (a variant).
template <class T, auto Field>
constexpr CommandSpec record_with_sub(std::span<const ArgSpec> args) {
    using V = typename detail::member_traits<decltype(Field)>::field;
    CommandSpec s;
    s.args = args;
    s.nested = &detail::variant_spec_fn<V>;
    s.subcommand_required = true;
    s.help_on_empty = true;
    s.read = &detail::read_record_with_sub<T, Field>;
    return s;
}

template <class V, std::size_t N, std::size_t... I>
constexpr std::array<SubSpec, N> make_subs(const SubInfo (&info)[N], std::index_sequence<I...>) {
    return {SubSpec{info[I].name, info[I].about, info[I].long_about,
                    &spec_of<std::variant_alternative_t<I, V>>}...};
}

template <class V, std::size_t N>
constexpr std::array<SubSpec, N> subs_of(const SubInfo (&info)[N]) {
    static_assert(N == std::variant_size_v<V>, "one name per alternative, in variant order");
    return make_subs<V>(info, std::make_index_sequence<N>{});
}

template <class V>
constexpr CommandSpec group(std::span<const SubSpec> subs, std::span<const ArgSpec> args = {}) {
    CommandSpec s;
    s.subs = subs;
    s.args = args;
    s.subcommand_required = true;
    s.help_on_empty = true;
    s.read = &detail::read_variant<V>;
    return s;
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

// The top-level command of a program.
struct ProgramSpec {
    std::string_view name;      // "velkor"
    std::string_view version;   // "0.2.0"
    std::string_view about;
    const CommandSpec* root;    // its args are the global options; subs the commands
};

// What the parser decided: matches to read, or an exit with text to print.
struct ParseResult {
    std::unique_ptr<Matches> matches;  // set when parsing succeeded
    int exit_status = 0;               // otherwise: 0 (help/version) or 2 (usage)
    std::string out;                   // text for standard output
    std::string err;                   // text for standard error
    bool ok() const { return matches != nullptr; }
};

ParseResult parse(const ProgramSpec& program, const std::vector<std::string>& args);

// A usage error report for a reading failure (message, usage line, hint).
std::string usage_error_text(const ProgramSpec& program, std::string_view message);

// Help text of the command at `path` (command words after the program name).
std::string render_help(const ProgramSpec& program, const std::vector<std::string>& path, bool long_form);

}  // namespace velkor::cli::grammar

#define VELKOR_GRAMMAR_FN(Type) \
    const ::velkor::cli::grammar::CommandSpec& command_spec(std::type_identity<Type>)

// Declares the grammar of Type (define it with one of the macros below).
#define VELKOR_DECLARE_GRAMMAR(Type) VELKOR_GRAMMAR_FN(Type)

// The grammar of an argument record: a list of opt/pos/flag declarations in
// field order. Inside, `Self` names the record.
#define VELKOR_ARGS(Type, ...)                                                              \
    VELKOR_GRAMMAR_FN(Type) {                                                        \
        using Self = Type;                                                                  \
        using namespace ::velkor::cli::grammar;                                             \
        static constexpr ArgSpec args_[] = {__VA_ARGS__};                                   \
        static constexpr CommandSpec spec_ = record<Type>(std::span<const ArgSpec>(args_)); \
        return spec_;                                                                       \
    }

// The grammar of a record without arguments.
#define VELKOR_NO_ARGS(Type)                                                   \
    VELKOR_GRAMMAR_FN(Type) {                                           \
        static constexpr ::velkor::cli::grammar::CommandSpec spec_ =           \
            ::velkor::cli::grammar::record<Type>({});                          \
        return spec_;                                                          \
    }

// The grammar of a record with arguments and a member `Field` holding a
// sub-command set.
#define VELKOR_ARGS_WITH_SUB(Type, Field, ...)                                              \
    VELKOR_GRAMMAR_FN(Type) {                                                        \
        using Self = Type;                                                                  \
        using namespace ::velkor::cli::grammar;                                             \
        static constexpr ArgSpec args_[] = {__VA_ARGS__};                                   \
        static constexpr CommandSpec spec_ =                                                \
            record_with_sub<Type, &Type::Field>(std::span<const ArgSpec>(args_));           \
        return spec_;                                                                       \
    }

// The grammar of a sub-command set: {"name", "about"} per alternative, in
// variant order.
#define VELKOR_SUBCOMMANDS(Variant, ...)                                                    \
    VELKOR_GRAMMAR_FN(Variant) {                                                     \
        using namespace ::velkor::cli::grammar;                                             \
        static constexpr SubInfo info_[] = {__VA_ARGS__};                                   \
        static constexpr auto subs_ = subs_of<Variant>(info_);                              \
        static constexpr CommandSpec spec_ = group<Variant>(std::span<const SubSpec>(subs_)); \
        return spec_;                                                                       \
    }
