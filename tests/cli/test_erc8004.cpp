// `erc8004` and its alias `8004` against the fake node: every sub-command's
// method and exact params (defaults sent as "", integers as numbers), the
// metadata entries, what is printed of the answer, the local refusal of a
// malformed entry, the parser's refusals, and failed calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Tests a group of thin commands that turn flags into one RPC call and print one or two members of
// its answer. Rows that print calldata are built by encode_row, which supplies the constant below
// as the reply, so they give only arguments, method, params and title. Rows with another answer or
// outcome are written out in full. The first test runs that table; the second covers command lines
// the parser refuses, then two calls that fail once the title is out. The reply's extra "other"
// member must not show up in the output.
const json kCalldata = json{{"calldata", "0xabcdef"}, {"other", 1}};

// An encoding row: the answer's calldata printed under the title.
CommandCase encode_row(std::string name, std::vector<std::string> args, std::string method, std::string params,
                       const std::string& title) {
    // Builds rows for successful calls only: status and err are not set here and keep the defaults
    // of CommandCase, so a case that fails has to be written out by hand. The designated
    // initializers must stay in the order in which the struct declares its members, or the file
    // does not compile. The title is the one text that each row repeats from the command, and it
    // has to match in full, signature included, as in "Encode ERC-8004
    // register(string,(string,bytes)[])".
    return {.name = std::move(name),
            .args = std::move(args),
            .method = std::move(method),
            .params = std::move(params),
            .reply = kCalldata,
            .out = header(title) + field("Calldata", "0xabcdef")};
}

// The params are written as text, which pins the key order and tells a number from a string. Ids
// stay strings even when they look numeric, so agent id 7 is sent as "7", while --rating,
// --response, --index and --deadline become numbers: "+3" is sent as 3. The get command appears
// under both group names with the same method, params and title, so the alias must change nothing
// in the request or the printout.
TEST(Erc8004Command, RequestsAndPrintedAnswers) {
    // An entry is split at its first "=" and neither side is trimmed or checked as hex. So "a=b=c"
    // gives key "a" and value "b=c", "=x" an empty key, "k=" an empty value, and " s = zz " keeps
    // its blanks as " s " and " zz ". Order is kept, and no entries at all still sends an empty
    // array. The last row has two entries without "=", "oops" and "bad", after a good one: the
    // error must name the first of them, and the row has no method because nothing may be sent.
    const CommandCase rows[] = {
        encode_row("register: an empty object", {"erc8004", "encode-register"}, "velkor_erc8004EncodeRegister",
                   "{}", "Encode ERC-8004 register()"),
        encode_row("register with uri", {"erc8004", "encode-register-with-uri", "--agent-uri", "ipfs://x"},
                   "velkor_erc8004EncodeRegisterWithUri", R"({"agent_uri":"ipfs://x"})",
                   "Encode ERC-8004 register(string)"),
        encode_row("register with metadata: no entries, an empty array",
                   {"erc8004", "encode-register-with-metadata", "--agent-uri", "u"},
                   "velkor_erc8004EncodeRegisterWithMetadata", R"({"agent_uri":"u","metadata":[]})",
                   "Encode ERC-8004 register(string,(string,bytes)[])"),
        encode_row("register with metadata: entries in order, split at the first =",
                   {"erc8004", "encode-register-with-metadata", "--agent-uri", "u", "--entry", "name=0x01", "--entry",
                    "a=b=c", "--entry", "=x", "--entry", "k=", "--entry", " s = zz "},
                   "velkor_erc8004EncodeRegisterWithMetadata",
                   R"({"agent_uri":"u","metadata":[{"key":"name","value":"0x01"},{"key":"a","value":"b=c"},)"
                   R"({"key":"","value":"x"},{"key":"k","value":""},{"key":" s ","value":" zz "}]})",
                   "Encode ERC-8004 register(string,(string,bytes)[])"),
        encode_row("get under the alias", {"8004", "encode-get", "--agent-id", "0x2a"}, "velkor_erc8004EncodeGetAgent",
                   R"({"agent_id":"0x2a"})", "Encode ERC-8004 getAgent"),
        encode_row("get", {"erc8004", "encode-get", "--agent-id", "0x2a"}, "velkor_erc8004EncodeGetAgent",
                   R"({"agent_id":"0x2a"})", "Encode ERC-8004 getAgent"),
        {.name = "decode-get: both lines, one missing",
         .args = {"erc8004", "decode-get", "--return-data", "0x00"},
         .method = "velkor_erc8004DecodeGetAgent",
         .params = R"({"return_data":"0x00"})",
         .reply = json{{"agent_address", "0xA"}},
         .out = header("Decode ERC-8004 getAgent Return") + field("Agent Address", "0xA") +
                field("Metadata URI", "")},
        encode_row("feedback: a negative rating, the empty context sent",
                   {"erc8004", "encode-feedback", "--subject-agent-id", "7", "--rating=-5"},
                   "velkor_erc8004EncodeFeedback", R"({"subject_agent_id":"7","rating":-5,"context_uri":""})",
                   "Encode ERC-8004 submitFeedback"),
        encode_row("feedback: out of the help's range, unchanged",
                   {"8004", "encode-feedback", "--subject-agent-id", "7", "--rating", "1000", "--context-uri", "c"},
                   "velkor_erc8004EncodeFeedback", R"({"subject_agent_id":"7","rating":1000,"context_uri":"c"})",
                   "Encode ERC-8004 submitFeedback"),
        encode_row("validation request",
                   {"erc8004", "encode-validation-request", "--validator-address", "0xabc", "--agent-id", "1",
                    "--request-hash", "0x01"},
                   "velkor_erc8004EncodeValidationRequest",
                   R"({"validator_address":"0xabc","agent_id":"1","request_uri":"","request_hash":"0x01"})",
                   "Encode ERC-8004 validationRequest"),
        encode_row("validation response: a response past 100 as a number",
                   {"erc8004", "encode-validation-response", "--request-hash", "0xr", "--response", "255",
                    "--response-uri", "ipfs://proof", "--response-hash", "0xh", "--tag", "valid"},
                   "velkor_erc8004EncodeValidationResponse",
                   R"({"request_hash":"0xr","response":255,"response_uri":"ipfs://proof","response_hash":"0xh",)"
                   R"("tag":"valid"})",
                   "Encode ERC-8004 validationResponse"),
        encode_row("validation response: empty texts typed are sent empty",
                   {"erc8004", "encode-validation-response", "--request-hash", "0xr", "--response", "0",
                    "--response-uri=", "--response-hash", "0xh", "--tag", ""},
                   "velkor_erc8004EncodeValidationResponse",
                   R"({"request_hash":"0xr","response":0,"response_uri":"","response_hash":"0xh","tag":""})",
                   "Encode ERC-8004 validationResponse"),
        encode_row("set agent uri", {"erc8004", "encode-set-agent-uri", "--agent-id", "1", "--metadata-uri", "ipfs://m"},
                   "velkor_erc8004EncodeSetAgentURI", R"({"agent_id":"1","metadata_uri":"ipfs://m"})",
                   "Encode ERC-8004 setAgentURI"),
        encode_row("set agent wallet: the deadline between the texts",
                   {"erc8004", "encode-set-agent-wallet", "--agent-id", "1", "--new-wallet", "0xW", "--deadline",
                    "18446744073709551615", "--signature", "0xS"},
                   "velkor_erc8004EncodeSetAgentWallet",
                   R"({"agent_id":"1","new_wallet":"0xW","deadline":18446744073709551615,"signature":"0xS"})",
                   "Encode ERC-8004 setAgentWallet"),
        encode_row("set metadata",
                   {"erc8004", "encode-set-metadata", "--agent-id", "1", "--metadata-key", "k", "--metadata-value",
                    "zz"},
                   "velkor_erc8004EncodeSetMetadata", R"({"agent_id":"1","metadata_key":"k","metadata_value":"zz"})",
                   "Encode ERC-8004 setMetadata"),
        encode_row("get metadata", {"erc8004", "encode-get-metadata", "--agent-id", "1", "--metadata-key", "k"},
                   "velkor_erc8004EncodeGetMetadata", R"({"agent_id":"1","metadata_key":"k"})",
                   "Encode ERC-8004 getMetadata"),
        {.name = "decode-get-metadata: a value of another kind prints empty",
         .args = {"erc8004", "decode-get-metadata", "--return-data", "0x"},
         .method = "velkor_erc8004DecodeGetMetadata",
         .params = R"({"return_data":"0x"})",
         .reply = json{{"metadata_value", 5}},
         .out = header("Decode ERC-8004 getMetadata Return") + field("Metadata Value (hex)", "")},
        encode_row("get agent uri", {"erc8004", "encode-get-agent-uri", "--agent-id", "x"},
                   "velkor_erc8004EncodeGetAgentURI", R"({"agent_id":"x"})", "Encode ERC-8004 getAgentURI"),
        encode_row("get agent wallet", {"erc8004", "encode-get-agent-wallet", "--agent-id", "x"},
                   "velkor_erc8004EncodeGetAgentWallet", R"({"agent_id":"x"})", "Encode ERC-8004 getAgentWallet"),
        encode_row("revoke feedback", {"erc8004", "encode-revoke-feedback", "--agent-id", "1", "--feedback-id", "12"},
                   "velkor_erc8004EncodeRevokeFeedback", R"({"agent_id":"1","feedback_id":"12"})",
                   "Encode ERC-8004 revokeFeedback"),
        encode_row("append response",
                   {"8004", "encode-append-response", "--agent-id", "1", "--feedback-id", "f", "--response-uri",
                    "https://r"},
                   "velkor_erc8004EncodeAppendResponse",
                   R"({"agent_id":"1","feedback_id":"f","response_uri":"https://r"})",
                   "Encode ERC-8004 appendResponse"),
        encode_row("is feedback revoked",
                   {"erc8004", "encode-is-feedback-revoked", "--agent-id", "1", "--feedback-id", "f"},
                   "velkor_erc8004EncodeIsFeedbackRevoked", R"({"agent_id":"1","feedback_id":"f"})",
                   "Encode ERC-8004 isFeedbackRevoked"),
        encode_row("get feedback responses",
                   {"erc8004", "encode-get-feedback-responses", "--agent-id", "1", "--feedback-id", "f"},
                   "velkor_erc8004EncodeGetFeedbackResponses", R"({"agent_id":"1","feedback_id":"f"})",
                   "Encode ERC-8004 getFeedbackResponses"),
        encode_row("get feedback: the index as a number",
                   {"erc8004", "encode-get-feedback", "--subject-agent-id", "7", "--index", "+3"},
                   "velkor_erc8004EncodeGetFeedback", R"({"subject_agent_id":"7","index":3})",
                   "Encode ERC-8004 getFeedback"),
        encode_row("get feedback count", {"erc8004", "encode-get-feedback-count", "--subject-agent-id", "7"},
                   "velkor_erc8004EncodeGetFeedbackCount", R"({"subject_agent_id":"7"})",
                   "Encode ERC-8004 getFeedbackCount"),
        encode_row("get validation", {"erc8004", "encode-get-validation", "--request-hash", "xyz"},
                   "velkor_erc8004EncodeGetValidation", R"({"request_hash":"xyz"})", "Encode ERC-8004 getValidation"),
        {.name = "an answer that is no object prints an empty calldata",
         .args = {"erc8004", "encode-register"},
         .method = "velkor_erc8004EncodeRegister",
         .params = "{}",
         .reply = json::array({"0x"}),
         .out = header("Encode ERC-8004 register()") + field("Calldata", "")},
        {.name = "a malformed entry: the header, the first bad entry named, nothing sent",
         .args = {"erc8004", "encode-register-with-metadata", "--agent-uri", "u", "--entry", "a=1", "--entry", "oops",
                  "--entry", "bad"},
         .out = header("Encode ERC-8004 register(string,(string,bytes)[])"),
         .status = 1,
         .err = "Error: --entry must be KEY=HEX_VALUE, got: oops\n"},
    };
    // The numeric rows sit on the edges of their types. 255 is the largest 8-bit response and
    // 18446744073709551615 the largest unsigned 64-bit deadline, and the deadline must reach the
    // node digit for digit, which a detour through a double would not allow. The answers vary too:
    // a missing member, one that is a number instead of text, or an answer that is an array all
    // print the label with an empty value and still succeed.
    for (const auto& row : rows) check(row);
}

// Two kinds of failure that differ in how far the command gets. A refusal by the parser comes from
// the command line alone, so those entries list no title and no request. A failed call comes
// later: the title is already on stdout, and the error follows on stderr with status 1.
TEST(Erc8004Command, ParserRefusalsAndFailedCalls) {
    // The out-of-range values are one past what the type holds: 256 for the 8-bit response and
    // 9223372036854775808 for the signed 64-bit rating. Numbers are decimal integers, so "1.5" and
    // "0x1" are refused. An option given twice is an error, not a case of the last one winning,
    // and sub-command names are case-sensitive. The entries for left-out texts spell out the whole
    // message, placeholder included. Typed as empty, --response-uri and --tag are accepted, as a
    // row of the table above shows; only leaving them out is refused.
    check_usage_errors({
        {{"erc8004", "encode-validation-response", "--request-hash", "r", "--response", "256", "--response-uri", "u",
          "--response-hash", "h", "--tag", "t"},
         "--response"},
        {{"erc8004", "encode-validation-response", "--request-hash", "r", "--response", "1.5", "--response-uri", "u",
          "--response-hash", "h", "--tag", "t"},
         "--response"},
        // Texts the call would otherwise carry empty, such as a URI that an
        // empty one would wipe, must be typed.
        {{"erc8004", "encode-validation-response", "--request-hash", "r", "--response", "1", "--response-hash", "h",
          "--tag", "t"},
         "the following required arguments were not provided:\n  --response-uri <RESPONSE_URI>\n"},
        {{"erc8004", "encode-validation-response", "--request-hash", "r", "--response", "1", "--response-uri", "u",
          "--response-hash", "h"},
         "the following required arguments were not provided:\n  --tag <TAG>\n"},
        {{"erc8004", "encode-set-agent-uri", "--agent-id", "1"},
         "the following required arguments were not provided:\n  --metadata-uri <METADATA_URI>\n"},
        {{"8004", "encode-append-response", "--agent-id", "1", "--feedback-id", "f"},
         "the following required arguments were not provided:\n  --response-uri <RESPONSE_URI>\n"},
        {{"8004", "encode-feedback", "--subject-agent-id", "7", "--rating", "9223372036854775808"}, "--rating"},
        {{"erc8004", "encode-get-feedback", "--subject-agent-id", "7", "--index", "0x1"}, "--index"},
        {{"erc8004", "encode-set-agent-wallet", "--agent-id", "1", "--new-wallet", "w", "--deadline", "1"},
         "--signature"},
        {{"erc8004", "encode-get-agent-wallet", "--agent-id", "1", "--agent-id", "1"}, "--agent-id"},
        {{"erc8004", "decode-get", "--agent-id", "1"}, "--agent-id"},
        {{"erc8004", "Encode-Get", "--agent-id", "1"}, "Encode-Get"},
    });
    // The method and params are still given, because the request must go out correctly before the
    // node refuses it. Only the title is expected on stdout: no Calldata line may be printed, not
    // even an empty one like the one for an answer that is no object. The call uses the alias, and
    // the title is the same as under the full name.
    check({.name = "node error",
           .args = {"8004", "encode-get", "--agent-id", "7"},
           .method = "velkor_erc8004EncodeGetAgent",
           .params = R"({"agent_id":"7"})",
           .error = kNodeBoom,
           .out = header("Encode ERC-8004 getAgent"),
           .status = 1,
           .err = "Error: RPC error [-32000]: boom"});
    // The entry has to be well formed. A malformed one would end the command before it tried to
    // connect, and the run would then show the local refusal instead of the connection failure.
    check_dead_node({"erc8004", "encode-register-with-metadata", "--agent-uri", "u", "--entry", "k=v"},
                    header("Encode ERC-8004 register(string,(string,bytes)[])"));
}

}  // namespace
}  // namespace velkor::test
