#include "cli/answer_lines.hpp"

#include "cli/output.hpp"

namespace velkor::cli {

namespace {

bool has_kind(const ordered_json& answer, const AnswerLine& line) {
    const ordered_json& v = json_member_or_null(answer, line.key);
    switch (line.kind) {
        case frame::Labelled::Kind::Text: return v.is_string();
        case frame::Labelled::Kind::Signed: return json_as_i64(v).has_value();
        case frame::Labelled::Kind::Unsigned: return json_as_u64(v).has_value();
    }
    return false;
}

}  // namespace

void print_answer_lines(const ordered_json& answer, std::initializer_list<AnswerLine> lines) {
    for (const AnswerLine& line : lines) {
        if (has_kind(answer, line)) frame::print_labelled(answer, {{line.key, line.label, line.kind}});
        else if (line.fallback) print_field(line.label, *line.fallback);
    }
}

}  // namespace velkor::cli
