#pragma once
// Two small pieces the bridge and interop modules share on top of the frame:
//
// - Field lines read from a node's answer by kind, where a member that is
//   missing or of another kind either leaves its line out or prints a
//   fallback (`print_answer_lines`). `frame::print_labelled` is the form
//   without fallbacks.
// - A record of only `--rpc` whose call also names the header printed before
//   it: `RpcOnlyCmd<TitledMethod<"velkor_caip2", "CAIP-2">>`.
#include <initializer_list>
#include <optional>
#include <string_view>

#include "cli/common_records.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"

namespace velkor::cli {

struct AnswerLine {
    std::string_view key;
    std::string_view label;
    frame::Labelled::Kind kind = frame::Labelled::Kind::Text;
    std::optional<std::string_view> fallback = std::nullopt;  // none: the line is left out
};

// One field line per entry, in order: the member as `frame::print_labelled`
// reads it, else the fallback, else nothing (also when `answer` is no object).
void print_answer_lines(const ordered_json& answer, std::initializer_list<AnswerLine> lines);

// A method and the header printed before it is called.
template <MethodName Name, MethodName Title>
struct TitledMethod {
    static constexpr std::string_view method{Name.text, sizeof(Name.text) - 1};
    static constexpr std::string_view header{Title.text, sizeof(Title.text) - 1};
};

template <MethodName Name, MethodName Title>
frame::Call call_of(const RpcOnlyCmd<TitledMethod<Name, Title>>&) {
    using Calls = TitledMethod<Name, Title>;
    return {.method = Calls::method, .header = Calls::header};
}

}  // namespace velkor::cli
