// `crypto`: one node call per sub-command; the options go out as typed.
#include "cli/commands/proofs/crypto.hpp"

#include <string>

#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::crypto_cmd {

namespace {

// The success line, then one field per (label, member) with the member's
// text (empty when it is missing or no string).
frame::Printer success_and_fields(std::string success, std::initializer_list<frame::TextField> fields) {
    // An initializer_list does not own its elements, and the caller's braced list is gone once
    // call_of returns. The printer runs later, when the answer is in, so the fields are copied
    // into a vector that the closure owns.
    std::vector<frame::TextField> kept(fields);
    return [success = std::move(success), kept](const ordered_json& answer) {
        // An empty success text drops the line and leaves just the fields.
        if (!success.empty()) print_success(success);
        for (const auto& f : kept) print_field(f.label, text_or(answer, f.key));
    };
}

}  // namespace

// `key` holds the private key here and goes out as private_key; in CryptoVerifyCmd the same member
// name holds the public key.
frame::Call call_of(const CryptoSignCmd& c) {
    return {.method = "velkor_signMessage",
            .params = frame::Params()
                          .add("private_key", c.key)
                          .add("message_hex", c.message)
                          .add("key_type", c.key_type),
            .header = "Sign Message",
            .spinner = "Signing...",
            .print = success_and_fields("Message signed!",
                                        {{"Signature", "signature"}, {"Public Key", "public_key"}})};
}

frame::Call call_of(const CryptoVerifyCmd& c) {
    return {.method = "velkor_verifySignature",
            .params = frame::Params()
                          .add("public_key", c.key)
                          .add("message_hex", c.message)
                          .add("signature_hex", c.signature)
                          .add("key_type", c.key_type),
            .header = "Verify Signature",
            .spinner = "Verifying...",
            .print = [](const ordered_json& answer) {
                // Only a `valid` member that reads as true counts as success; whatever else
                // json_member_bool returns for the answer ends in the invalid branch.
                if (json_member_bool(answer, "valid") == true) print_success("Signature is valid!");
                else print_error("Signature is invalid.");
            }};
}

// `data` is the plaintext here and the ciphertext in CryptoDecryptCmd, hence the different wire
// names for one member.
frame::Call call_of(const CryptoEncryptCmd& c) {
    return {.method = "velkor_encryptData",
            .params = frame::Params().add("plaintext_hex", c.data).add("key_hex", c.key),
            .header = "Encrypt Data",
            .spinner = "Encrypting...",
            .print = success_and_fields("Data encrypted (AES-256-GCM)!", {{"Ciphertext", "ciphertext_hex"}})};
}

// The ciphertext is expected to include the nonce and tag, so no separate parameter carries them.
frame::Call call_of(const CryptoDecryptCmd& c) {
    return {.method = "velkor_decryptData",
            .params = frame::Params().add("ciphertext_hex", c.data).add("key_hex", c.key),
            .header = "Decrypt Data",
            .spinner = "Decrypting...",
            .print = success_and_fields("Data decrypted!", {{"Plaintext", "plaintext_hex"}})};
}

frame::Call call_of(const CryptoHashCmd& c) {
    // Only the exact name selects Keccak; every other text hashes with SHA-256.
    const bool keccak = c.algorithm == "keccak256";
    // The method name alone carries the choice of algorithm, so the params hold just the data. The
    // match is case-sensitive: "Keccak256" goes to velkor_hashSha256.
    return {.method = keccak ? "velkor_hashKeccak256" : "velkor_hashSha256",
            .params = frame::Params().add("data_hex", c.data),
            .header = "Hash Data",
            .print = [algorithm = c.algorithm](const ordered_json& answer) {
                // The closure holds its own copy of the algorithm text, so printing does not
                // depend on the record.
                print_field("Algorithm", algorithm);
                print_field("Hash", text_or(answer, "hash"));
            }};
}

// The key type is used twice, as the parameter and as the start of the success line: "ed25519"
// gives "ed25519 keypair generated!".
frame::Call call_of(const CryptoKeygenCmd& c) {
    return {.method = "velkor_generateKeypair",
            .params = frame::Params().add("key_type", c.key_type),
            .header = "Generate Keypair",
            .spinner = "Generating...",
            .print = success_and_fields(
                c.key_type + " keypair generated!",
                {{"Public Key", "public_key"}, {"Private Key", "private_key"}, {"Address", "address"}})};
}

// Key agreement is symmetric: the peer gets the same shared key from its own private key and this
// side's public key.
frame::Call call_of(const CryptoDeriveKeyCmd& c) {
    return {.method = "velkor_deriveKey",
            .params = frame::Params().add("private_key", c.private_key).add("peer_public_key", c.peer_public_key),
            .header = "Derive Shared Key",
            .spinner = "Deriving key...",
            .print = success_and_fields("Shared key derived!", {{"Shared Key", "shared_key"}})};
}

// frame::run_calls takes the whole variant and reaches the call_of overload of the record it
// holds, so a new alternative needs its own overload.
void run_crypto(const CryptoCommand& command) { frame::run_calls(command); }

}  // namespace velkor::cli::crypto_cmd
