#pragma once
// The two TPM 2.0 commands this program sends, built by hand in the TPM's
// big-endian wire form: TPM2_CreatePrimary of a fixed RSA-2048 signing key
// under the endorsement hierarchy, and TPM2_Sign of a 32-byte digest with it.
// Both carry a password session with the empty password.
#include <cstdint>
#include <span>

#include "types/bytes.hpp"
#include "tpm/transport.hpp"

namespace velkor::tpm {

// Appends the authorization area: size 9, TPM_RS_PW, empty nonce, no
// attributes, empty password.
void append_password_session(Bytes& out);

// The 65 command bytes of TPM2_CreatePrimary.
Bytes create_primary_command();

// The 73 command bytes of TPM2_Sign (RSASSA with SHA-256, null ticket).
Bytes sign_command(std::uint32_t key_handle, std::span<const std::uint8_t, 32> digest);

// Reading the responses (KeyGeneration TeeError on every fault).
std::uint32_t parse_create_primary_response(ByteView response);
Bytes parse_sign_response(ByteView response);

// Build, submit and read. The object handle is valid only in `context`.
std::uint32_t tpm_create_primary(TpmContext& context);
Bytes tpm_sign(TpmContext& context, std::uint32_t key_handle, std::span<const std::uint8_t, 32> digest);

}  // namespace velkor::tpm
