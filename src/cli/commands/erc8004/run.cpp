// `erc8004`: one request per sub-command; the node's calldata (or decoded
// fields) printed whole. Every field but `rpc` is sent, defaults included.
#include <string>

#include "cli/answer_lines.hpp"
#include "cli/commands/erc8004/erc8004.hpp"
#include "cli/frame.hpp"
#include "types/error.hpp"

namespace velkor::cli::erc8004 {

namespace {

using Kind = frame::Labelled::Kind;
using frame::Params;

void print_calldata(const ordered_json& answer) {
    print_answer_lines(answer, {{"calldata", "Calldata", Kind::Text, ""}});
}

// An encoding request: the header, the method, the params and the calldata line.
frame::Call encode(std::string_view title, std::string_view method, ordered_json params) {
    // Designated initializers must follow the order in which frame::Call declares its members, so
    // keep method, params, header, print in this sequence. The params are moved because a JSON
    // value is otherwise copied in depth.
    return {.method = method, .params = std::move(params), .header = title, .print = print_calldata};
}

}  // namespace

// The output keeps the order of the options and does not merge duplicates: two entries with the
// same key give two objects. With no entries the result is an empty array, so `metadata` is still
// present in the request.
ordered_json parse_metadata_entries(const std::vector<std::string>& entries) {
    ordered_json metadata = ordered_json::array();
    for (const std::string& entry : entries) {
        // The split is at the first '=', so a later one belongs to the value: `name=61=62` gives
        // key `name` and value `61=62`. `name=` gives an empty value and `=61` an empty key.
        const std::size_t eq = entry.find('=');
        // This test has to come before the split. With no '=', `eq + 1` would wrap round to 0 and
        // the whole entry would be taken as its own value.
        if (eq == std::string::npos) throw Error("--entry must be KEY=HEX_VALUE, got: " + entry);
        metadata.push_back(Params().add("key", entry.substr(0, eq)).add("value", entry.substr(eq + 1)).take());
    }
    return metadata;
}

// The command serves only to select the overload, so its parameter has no name. The params are an
// empty object rather than null.
frame::Call call_of(const EncodeRegisterCmd&) {
    return encode("Encode ERC-8004 register()", "velkor_erc8004EncodeRegister", ordered_json::object());
}

frame::Call call_of(const EncodeRegisterWithUriCmd& c) {
    return encode("Encode ERC-8004 register(string)", "velkor_erc8004EncodeRegisterWithUri",
                  Params().add("agent_uri", c.agent_uri));
}

// The header goes out before the entries are read, so a malformed entry is
// reported under it, with nothing sent.
void run_steps(const EncodeRegisterWithMetadataCmd& c) {
    print_header("Encode ERC-8004 register(string,(string,bytes)[])");
    // parse_metadata_entries runs while the params are being built, before the client is made on
    // the next statement. It can throw, which is why this command has its own steps instead of
    // returning a frame::Call with the header inside.
    ordered_json params = Params().add("agent_uri", c.agent_uri).add("metadata", parse_metadata_entries(c.entries));
    const ordered_json answer = frame::send(frame::client(c.rpc), "velkor_erc8004EncodeRegisterWithMetadata",
                                            std::move(params));
    // The answer is printed by the same function that encode() installs, so this command's output
    // keeps the form of the other encoding commands.
    print_calldata(answer);
}

// One body serves every command that sends nothing but an agent id. `Calls` is deduced from the
// command's type and supplies the header and the method name, so two commands with the same field
// remain distinct types.
template <class Calls>
frame::Call call_of(const AgentIdCmd<Calls>& c) {
    return encode(Calls::header, Calls::method, Params().add("agent_id", c.agent_id));
}

// The same scheme as for AgentIdCmd, for commands that point at one feedback entry of an agent and
// so need both ids.
template <class Calls>
frame::Call call_of(const AgentFeedbackCmd<Calls>& c) {
    return encode(Calls::header, Calls::method,
                  Params().add("agent_id", c.agent_id).add("feedback_id", c.feedback_id));
}

// This does not go through encode(), since the answer holds decoded members and no `calldata`. The
// printer captures nothing, so it keeps no reference to `c` after the return.
frame::Call call_of(const DecodeGetAgentCmd& c) {
    return {.method = "velkor_erc8004DecodeGetAgent",
            .params = Params().add("return_data", c.return_data),
            .header = "Decode ERC-8004 getAgent Return",
            .print = [](const ordered_json& answer) {
                // The first text of each row is the member name looked up in the answer and the
                // second is the label shown, so only the label can be reworded freely.
                print_answer_lines(answer, {{"agent_address", "Agent Address", Kind::Text, ""},
                                            {"metadata_uri", "Metadata URI", Kind::Text, ""}});
            }};
}

frame::Call call_of(const EncodeFeedbackCmd& c) {
    return encode("Encode ERC-8004 submitFeedback", "velkor_erc8004EncodeFeedback",
                  Params()
                      .add("subject_agent_id", c.subject_agent_id)
                      .add("rating", c.rating)
                      .add("context_uri", c.context_uri));
}

// The `request_hash` sent here is also the name under which validationResponse and getValidation
// refer to a request.
frame::Call call_of(const EncodeValidationRequestCmd& c) {
    return encode("Encode ERC-8004 validationRequest", "velkor_erc8004EncodeValidationRequest",
                  Params()
                      .add("validator_address", c.validator_address)
                      .add("agent_id", c.agent_id)
                      .add("request_uri", c.request_uri)
                      .add("request_hash", c.request_hash));
}

frame::Call call_of(const EncodeValidationResponseCmd& c) {
    // The cast hands `response` to Params as a plain unsigned number, whatever narrower integer
    // type the record uses: 100 goes out as 100.
    return encode("Encode ERC-8004 validationResponse", "velkor_erc8004EncodeValidationResponse",
                  Params()
                      .add("request_hash", c.request_hash)
                      .add("response", static_cast<unsigned>(c.response))
                      .add("response_uri", c.response_uri)
                      .add("response_hash", c.response_hash)
                      .add("tag", c.tag));
}

// The new URI travels as `metadata_uri`, while the register commands call theirs `agent_uri`. The
// two keys are not interchangeable.
frame::Call call_of(const EncodeSetAgentUriCmd& c) {
    return encode("Encode ERC-8004 setAgentURI", "velkor_erc8004EncodeSetAgentURI",
                  Params().add("agent_id", c.agent_id).add("metadata_uri", c.metadata_uri));
}

// Deadline and signature are passed on as given. Nothing is signed here, so the caller has to
// bring a finished signature.
frame::Call call_of(const EncodeSetAgentWalletCmd& c) {
    return encode("Encode ERC-8004 setAgentWallet", "velkor_erc8004EncodeSetAgentWallet",
                  Params()
                      .add("agent_id", c.agent_id)
                      .add("new_wallet", c.new_wallet)
                      .add("deadline", c.deadline)
                      .add("signature", c.signature));
}

// The keys are `metadata_key` and `metadata_value`, unlike the `key` and `value` of the entries
// built by parse_metadata_entries.
frame::Call call_of(const EncodeSetMetadataCmd& c) {
    return encode("Encode ERC-8004 setMetadata", "velkor_erc8004EncodeSetMetadata",
                  Params()
                      .add("agent_id", c.agent_id)
                      .add("metadata_key", c.metadata_key)
                      .add("metadata_value", c.metadata_value));
}

frame::Call call_of(const EncodeGetMetadataCmd& c) {
    return encode("Encode ERC-8004 getMetadata", "velkor_erc8004EncodeGetMetadata",
                  Params().add("agent_id", c.agent_id).add("metadata_key", c.metadata_key));
}

// Counterpart of the getMetadata encoder: that one yields the calldata, this one takes the data
// returned by the contract call. The contract call itself is not made by either command.
frame::Call call_of(const DecodeGetMetadataCmd& c) {
    return {.method = "velkor_erc8004DecodeGetMetadata",
            .params = Params().add("return_data", c.return_data),
            .header = "Decode ERC-8004 getMetadata Return",
            .print = [](const ordered_json& answer) {
                print_answer_lines(answer, {{"metadata_value", "Metadata Value (hex)", Kind::Text, ""}});
            }};
}

// The agent is named `agent_id` here, but `subject_agent_id` in the submitFeedback, getFeedback
// and getFeedbackCount requests.
frame::Call call_of(const EncodeAppendResponseCmd& c) {
    return encode("Encode ERC-8004 appendResponse", "velkor_erc8004EncodeAppendResponse",
                  Params()
                      .add("agent_id", c.agent_id)
                      .add("feedback_id", c.feedback_id)
                      .add("response_uri", c.response_uri));
}

frame::Call call_of(const EncodeGetFeedbackCmd& c) {
    return encode("Encode ERC-8004 getFeedback", "velkor_erc8004EncodeGetFeedback",
                  Params().add("subject_agent_id", c.subject_agent_id).add("index", c.index));
}

frame::Call call_of(const EncodeGetFeedbackCountCmd& c) {
    return encode("Encode ERC-8004 getFeedbackCount", "velkor_erc8004EncodeGetFeedbackCount",
                  Params().add("subject_agent_id", c.subject_agent_id));
}

frame::Call call_of(const EncodeGetValidationCmd& c) {
    return encode("Encode ERC-8004 getValidation", "velkor_erc8004EncodeGetValidation",
                  Params().add("request_hash", c.request_hash));
}

// Nothing else here calls the call_of overloads or run_steps, so the choice by command type
// happens inside frame::run_calls. A new command needs one of the two forms.
void run_erc8004(const Erc8004Command& command) { frame::run_calls(command); }

}  // namespace velkor::cli::erc8004
