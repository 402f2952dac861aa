/*
 * Encodes two TPM commands as big-endian bytes, submits them through a TpmContext and picks the
 * needed field out of each response. tpm_create_primary yields the key handle that tpm_sign takes,
 * so both calls must use the same context. Responses pass a length and response code check before
 * their fields are read.
 */
#include "tpm/commands.hpp"

namespace velkor::tpm {

using namespace types;

namespace {

constexpr std::uint16_t kStSessions = 0x8002;
constexpr std::uint32_t kCcCreatePrimary = 0x00000131;
constexpr std::uint32_t kCcSign = 0x0000015D;
constexpr std::uint32_t kRhEndorsement = 0x4000000B;
constexpr std::uint32_t kRhNull = 0x40000007;
constexpr std::uint32_t kRsPw = 0x40000009;
constexpr std::uint16_t kAlgRsa = 0x0001;
constexpr std::uint16_t kAlgSha256 = 0x000B;
constexpr std::uint16_t kAlgNull = 0x0010;
constexpr std::uint16_t kAlgRsassa = 0x0014;
constexpr std::uint16_t kStHashcheck = 0x8024;
// fixedTPM | fixedParent | sensitiveDataOrigin | userWithAuth | sign
constexpr std::uint32_t kSigningKeyAttributes = 0x00040072;

[[noreturn]] void truncated() { throw TeeError::key_generation("truncated TPM2 response"); }

void check_response_code(ByteView r) {
    // The response header is 10 bytes: tag (2), size (4) and response code (4), so the code sits
    // at offset 6.
    if (r.size() <= 9) truncated();
    if (std::uint32_t rc = read_u32_be(r.data() + 6); rc != 0)
        throw TeeError::key_generation("TPM refused the command: response code 0x" + tpm_code_hex(rc));
}

}  // namespace

void append_password_session(Bytes& out) {
    // The 9 bytes counted are the handle (4), nonce size (2), attributes (1) and password size
    // (2).
    put_u32_be(out, 9);      // authorizationSize
    put_u32_be(out, kRsPw);  // sessionHandle
    put_u16_be(out, 0);         // nonceCaller.size
    out.push_back(0);        // sessionAttributes
    put_u16_be(out, 0);         // hmac.size: the empty password
}

Bytes create_primary_command() {
    Bytes cmd = begin_tpm_command(kStSessions, kCcCreatePrimary);
    put_u32_be(cmd, kRhEndorsement);
    append_password_session(cmd);
    // inSensitive: empty userAuth and data
    put_u16_be(cmd, 4);
    // These two empty sizes are the 4 bytes announced just before.
    put_u16_be(cmd, 0);
    put_u16_be(cmd, 0);
    // inPublic: the RSA-2048 RSASSA-SHA256 signing template
    put_u16_be(cmd, 24);
    // The 24 bytes announced run from here through unique: 2+2+4+2+2+2+2+2+4+2. A TPM derives a
    // primary key from the hierarchy seed and this template, so changing a field here yields a
    // different key.
    put_u16_be(cmd, kAlgRsa);
    put_u16_be(cmd, kAlgSha256);
    put_u32_be(cmd, kSigningKeyAttributes);
    put_u16_be(cmd, 0);  // authPolicy
    put_u16_be(cmd, kAlgNull);  // symmetric
    put_u16_be(cmd, kAlgRsassa);
    put_u16_be(cmd, kAlgSha256);
    put_u16_be(cmd, 2048);  // keyBits
    put_u32_be(cmd, 0);  // exponent: the default 65537
    put_u16_be(cmd, 0);     // unique
    put_u16_be(cmd, 0);     // outsideInfo
    put_u32_be(cmd, 0);  // creationPCR count
    finish_tpm_command(cmd);
    return cmd;
}

Bytes sign_command(std::uint32_t key_handle, std::span<const std::uint8_t, 32> digest) {
    Bytes cmd = begin_tpm_command(kStSessions, kCcSign);
    put_u32_be(cmd, key_handle);
    append_password_session(cmd);
    put_u16_be(cmd, 32);
    cmd.insert(cmd.end(), digest.begin(), digest.end());
    put_u16_be(cmd, kAlgRsassa);
    put_u16_be(cmd, kAlgSha256);
    // This null ticket means that the TPM did not hash the data itself, which it accepts because
    // the key template does not set the restricted attribute.
    put_u16_be(cmd, kStHashcheck);
    put_u32_be(cmd, kRhNull);
    put_u16_be(cmd, 0);
    finish_tpm_command(cmd);
    return cmd;
}

std::uint32_t parse_create_primary_response(ByteView r) {
    check_response_code(r);
    // The object handle fills bytes 10 to 13.
    if (r.size() <= 13) truncated();
    return read_u32_be(r.data() + 10);
}

Bytes parse_sign_response(ByteView r) {
    check_response_code(r);
    // After the header come parameterSize (4), signature algorithm (2), hash (2) and signature
    // size (2), so the signature starts at 20. An RSA-2048 signature has size bytes 01 00, which
    // is 256, and needs a response of at least 276 bytes.
    if (r.size() < 20) truncated();
    std::size_t size = (std::size_t{r[18]} << 8) | r[19];
    if (r.size() < 20 + size) throw TeeError::key_generation("truncated TPM2_Sign response");
    return Bytes(r.begin() + 20, r.begin() + 20 + static_cast<std::ptrdiff_t>(size));
}

std::uint32_t tpm_create_primary(TpmContext& context) {
    Bytes response = tbs_submit(context, create_primary_command());
    return parse_create_primary_response(response);
}

Bytes tpm_sign(TpmContext& context, std::uint32_t key_handle, std::span<const std::uint8_t, 32> digest) {
    Bytes response = tbs_submit(context, sign_command(key_handle, digest));
    // The signature may be key material (the identity root): the response
    // buffer is wiped before it is released.
    ScopedZero wipe(response.data(), response.capacity());
    // The result is a copy made before the wipe runs at scope exit, so the caller's bytes stay
    // intact.
    return parse_sign_response(response);
}

}  // namespace velkor::tpm
