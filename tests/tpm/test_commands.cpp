// The two hand-built TPM commands against their field layouts, the readers
// of their responses, the error value of the hardware layer, and the channel
// fed with short, refused and oversized answers by a stand-in TPM.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/swtpm.hpp"
#include "tpm/commands.hpp"
#include "tpm/error.hpp"
#include "tpm/transport.hpp"

namespace {

using velkor::types::Bytes;
using velkor::tpm::TeeError;
using velkor::test::FakeTpm;
using velkor::test::ScopedEnv;
using velkor::test::TpmBytes;
using velkor::test::tpm_response;

// One big-endian field expected in a command. The value is held in 64 bits, so a width above 8
// would lose its leading bytes.
struct Field {
    std::size_t offset;
    std::size_t width;
    std::uint64_t value;
    const char* name;
};

// Joins the bytes with the most significant first: 0x80, 0x02 gives 0x8002. at() throws for a
// field past the end, so a short command fails the test instead of being read out of bounds.
std::uint64_t read_be(const Bytes& b, std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | b.at(offset + i);
    return v;
}

// The fields must be listed in the order of their offsets, each starting where the one before
// ended: after offset 0, width 2 the next must be at 2. The last check compares the end of the
// final field with the size, so neither a gap nor extra bytes at the end go unnoticed.
void expect_layout(const Bytes& cmd, const std::vector<Field>& fields) {
    std::size_t covered = 0;
    for (const auto& f : fields) {
        EXPECT_EQ(f.offset, covered) << "gap before " << f.name;
        EXPECT_EQ(read_be(cmd, f.offset, f.width), f.value) << f.name;
        covered = f.offset + f.width;
    }
    EXPECT_EQ(covered, cmd.size());
}

// What both commands open with: the header with the session tag, the one
// handle, and the password session (offsets 0 to 26).
std::vector<Field> header_and_session(std::uint64_t size, std::uint64_t code, std::uint64_t handle,
                                      const char* handle_name) {
    // authorizationSize counts the four fields after it: 4 + 2 + 1 + 2 = 9. The last of them ends
    // at 27, which is where callers must go on with their own fields.
    return {{0, 2, 0x8002, "tag"},
            {2, 4, size, "commandSize"},
            {6, 4, code, "commandCode"},
            {10, 4, handle, handle_name},
            {14, 4, 9, "authorizationSize"},
            {18, 4, 0x40000009, "sessionHandle TPM_RS_PW"},
            {22, 2, 0, "nonceCaller.size"},
            {24, 1, 0, "sessionAttributes"},
            {25, 2, 0, "hmac.size"}};
}

TEST(TpmCommands, CreatePrimaryBytesFollowTheLayout) {
    Bytes cmd = velkor::tpm::create_primary_command();
    // Stops the test on a wrong size, because the offsets below hold only for a command of exactly
    // this length.
    ASSERT_EQ(cmd.size(), 65u);
    std::vector<Field> fields = header_and_session(65, 0x131, 0x4000000B, "primaryHandle");
    // The size fields have to agree with what they enclose. inSensitive.size is 4 for the two
    // empty 2-byte sizes at 27 + 2 = 29 and 31 less its own place, and inPublic.size is 24 for
    // everything from offset 35 up to 59, where outsideInfo begins.
    for (const Field& f : std::vector<Field>{{27, 2, 4, "inSensitive.size"},
                                             {29, 2, 0, "userAuth.size"},
                                             {31, 2, 0, "data.size"},
                                             {33, 2, 24, "inPublic.size"},
                                             {35, 2, 0x0001, "type RSA"},
                                             {37, 2, 0x000B, "nameAlg SHA256"},
                                             {39, 4, 0x00040072, "objectAttributes"},
                                             {43, 2, 0, "authPolicy.size"},
                                             {45, 2, 0x0010, "symmetric NULL"},
                                             {47, 2, 0x0014, "scheme RSASSA"},
                                             {49, 2, 0x000B, "scheme hash SHA256"},
                                             {51, 2, 2048, "keyBits"},
                                             {53, 4, 0, "exponent"},
                                             {57, 2, 0, "unique.size"},
                                             {59, 2, 0, "outsideInfo.size"},
                                             {61, 4, 0, "creationPCR.count"}})
        fields.push_back(f);
    expect_layout(cmd, fields);
    // The template is fixed: building it twice gives the same bytes.
    EXPECT_EQ(cmd, velkor::tpm::create_primary_command());
}

TEST(TpmCommands, SignBytesFollowTheLayout) {
    std::array<std::uint8_t, 32> digest{};
    // Fills the digest with 0xA0 to 0xBF, 32 different values, so that a shifted or reordered copy
    // in the command is caught.
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xA0 + i);
    Bytes cmd = velkor::tpm::sign_command(0x80FFEE01, digest);
    ASSERT_EQ(cmd.size(), 73u);
    std::vector<Field> fields = header_and_session(73, 0x15D, 0x80FFEE01, "keyHandle");
    fields.push_back({27, 2, 32, "digest.size"});
    // The digest is checked byte by byte because 32 bytes do not fit one Field value. It fills
    // offsets 29 to 60, so the scheme starts at 61.
    for (std::size_t i = 0; i < 32; ++i) fields.push_back({29 + i, 1, digest[i], "digest byte"});
    for (const Field& f : std::vector<Field>{{61, 2, 0x0014, "inScheme RSASSA"},
                                             {63, 2, 0x000B, "inScheme hash SHA256"},
                                             {65, 2, 0x8024, "validation.tag HASHCHECK"},
                                             {67, 4, 0x40000007, "validation.hierarchy NULL"},
                                             {71, 2, 0, "validation.digest.size"}})
        fields.push_back(f);
    expect_layout(cmd, fields);
}

// Makes the part of a signing response after its 10-byte header: ten fixed bytes ending in the
// big-endian signature size, then the signature. The announced and the actual size are separate so
// that a test can make them disagree. In the full response the signature starts at offset 20.
Bytes sign_body(std::uint16_t announced, std::size_t actual) {
    Bytes body = {0, 0, 0, 0, 0x00, 0x14, 0x00, 0x0B, static_cast<std::uint8_t>(announced >> 8),
                  static_cast<std::uint8_t>(announced & 0xFF)};
    // Each byte holds its own index, so a reader that starts at the wrong place returns
    // recognisably wrong bytes.
    for (std::size_t i = 0; i < actual; ++i) body.push_back(static_cast<std::uint8_t>(i));
    return body;
}

// Runs both response readers over answers just below and just at the length they need, and over
// refusals. sign picks the reader; handle counts only for the create rows, signature_bytes only
// for the sign rows.
TEST(TpmCommands, ResponseReaders) {
    struct Case {
        const char* name;
        Bytes response;
        bool sign;
        std::string error;  // empty: success
        std::size_t signature_bytes = 0;
        std::uint32_t handle = 0;
    };
    // The limits follow from the layouts. A create response needs the 10-byte header and a 4-byte
    // handle, so 13 bytes fail and 14 pass. A sign response needs 20 bytes before the signature,
    // so 256 announced bytes with 255 sent make 275, one too few, and get the text that names
    // TPM2_Sign. A refusal is reported by its response code even if the size in the header does
    // not match what was sent.
    std::vector<Case> cases = {
        {"create: empty", {}, false, "Key generation failed: truncated TPM2 response"},
        {"create: nine bytes", Bytes(9, 0), false, "Key generation failed: truncated TPM2 response"},
        {"create: bare success header", tpm_response(0), false, "Key generation failed: truncated TPM2 response"},
        {"create: 13 bytes", tpm_response(0, {0x80, 0, 0}), false, "Key generation failed: truncated TPM2 response"},
        {"create: handle", tpm_response(0, {0x80, 0, 0, 7}), false, "", 0, 0x80000007},
        {"create: refused", tpm_response(0x101), false,
         "Key generation failed: TPM refused the command: response code 0x00000101"},
        {"create: refusal wins over length", tpm_response(0x9A2, {}, 0xFFFF), false,
         "Key generation failed: TPM refused the command: response code 0x000009A2"},
        {"sign: bare success header", tpm_response(0), true, "Key generation failed: truncated TPM2 response"},
        {"sign: 19 bytes", tpm_response(0, Bytes(9, 0)), true, "Key generation failed: truncated TPM2 response"},
        {"sign: 20 bytes, size 0", tpm_response(0, sign_body(0, 0)), true, "", 0},
        {"sign: 256 announced, 275 in all", tpm_response(0, sign_body(256, 255)), true,
         "Key generation failed: truncated TPM2_Sign response"},
        {"sign: 256 bytes", tpm_response(0, sign_body(256, 256)), true, "", 256},
        {"sign: trailing bytes ignored", tpm_response(0, sign_body(3, 10)), true, "", 3},
        {"sign: refused", tpm_response(0x8028400F), true,
         "Key generation failed: TPM refused the command: response code 0x8028400F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both directions are covered: a reader that succeeds on a row with an error text fails
        // the empty() check, and one that throws on a success row fails the comparison of the
        // message with the empty text.
        try {
            if (c.sign) {
                Bytes sig = velkor::tpm::parse_sign_response(c.response);
                EXPECT_TRUE(c.error.empty());
                EXPECT_EQ(sig.size(), c.signature_bytes);
                // Index 2 must hold 2, as sign_body filled it, which shows that the copy starts
                // right after the size field. The guard leaves out the row with an empty
                // signature.
                if (sig.size() >= 3) {
                    EXPECT_EQ(sig[2], 2);
                }
            } else {
                EXPECT_EQ(velkor::tpm::parse_create_primary_response(c.response), c.handle);
                EXPECT_TRUE(c.error.empty());
            }
        } catch (const TeeError& e) {
            EXPECT_EQ(e.kind(), TeeError::Kind::KeyGeneration);
            EXPECT_EQ(e.message(), c.error);
        }
    }
}

TEST(TpmCommands, ErrorDisplayTexts) {
    using K = TeeError::Kind;
    // Each kind puts its own prefix before the detail text. The outdated TCB error is missing from
    // the table because it is built from two versions and not from one detail; it is checked after
    // the loop.
    std::vector<std::pair<K, const char*>> table = {
        {K::NotAvailable, "TEE hardware not available: x"},
        {K::AttestationGeneration, "Failed to generate attestation: x"},
        {K::AttestationVerification, "Attestation verification failed: x"},
        {K::InvalidAttestation, "Invalid attestation report: x"},
        {K::CertificateChain, "Certificate chain validation failed: x"},
        {K::Enclave, "Enclave operation failed: x"},
        {K::KeyGeneration, "Key generation failed: x"},
        {K::CryptoOperation, "Cryptographic operation failed: x"},
        {K::Encryption, "Encryption failed: x"},
        {K::Decryption, "Decryption failed: x"},
        {K::InvalidKeyHandle, "Invalid key handle: x"},
        {K::ProviderNotFound, "Provider not found: x"},
        {K::ProviderRegistration, "Provider registration failed: x"},
        {K::Configuration, "Configuration error: x"},
        {K::Io, "I/O error: x"},
        {K::Serialization, "Serialization error: x"},
        {K::Crypto, "Cryptographic error: x"},
        {K::Internal, "Internal error: x"},
    };
    for (const auto& [kind, text] : table) EXPECT_EQ(TeeError(kind, "x").message(), text);
    EXPECT_EQ(TeeError::tcb_outdated("1.2", "1.3").message(), "TCB version outdated: current=1.2, required=1.3");
    // Pins the number behind the enumerator, which the texts above would not notice changing.
    EXPECT_EQ(static_cast<int>(K::Internal), 18);
}

TEST(TpmTransport, ConfigurationText) {
    using velkor::tpm::TpmEndpoint;
    // where is the host for a socket and the path for a device. Unsupported rows leave it empty,
    // and port matters for sockets only.
    struct Case {
        const char* text;
        TpmEndpoint::Kind kind;
        const char* where;
        std::uint16_t port;
    };
    // Parts left out fall back to localhost, port 2321 and /dev/tpm0. A part that is present but
    // wrong does not fall back: port 0, a port above 65535, digits followed by a letter or an
    // unknown key make the whole text Unsupported.
    std::vector<Case> cases = {
        {"swtpm:host=127.0.0.1,port=2400", TpmEndpoint::Kind::Socket, "127.0.0.1", 2400},
        {"swtpm:port=2400", TpmEndpoint::Kind::Socket, "localhost", 2400},
        {"swtpm", TpmEndpoint::Kind::Socket, "localhost", 2321},
        {"swtpm:", TpmEndpoint::Kind::Socket, "localhost", 2321},
        {"swtpm:port=0", TpmEndpoint::Kind::Unsupported, "", 0},
        {"swtpm:port=70000", TpmEndpoint::Kind::Unsupported, "", 0},
        {"swtpm:port=12x", TpmEndpoint::Kind::Unsupported, "", 0},
        {"swtpm:path=/x", TpmEndpoint::Kind::Unsupported, "", 0},
        {"device:/dev/tpmrm0", TpmEndpoint::Kind::Device, "/dev/tpmrm0", 0},
        {"device", TpmEndpoint::Kind::Device, "/dev/tpm0", 0},
        {"mssim:host=localhost,port=2321", TpmEndpoint::Kind::Unsupported, "", 0},
        {"tabrmd", TpmEndpoint::Kind::Unsupported, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TpmEndpoint ep = velkor::tpm::parse_tcti(c.text);
        EXPECT_EQ(ep.kind, c.kind);
        // For an unsupported text only the kind is compared, so nothing is promised about the
        // other members.
        if (c.kind == TpmEndpoint::Kind::Socket) {
            EXPECT_EQ(ep.host, c.where);
            EXPECT_EQ(ep.port, c.port);
        } else if (c.kind == TpmEndpoint::Kind::Device) {
            EXPECT_EQ(ep.device, c.where);
        }
    }
    // The answer depends on the device path: of the two device nodes only tpmrm0 counts as
    // resource managed, and a socket does not.
    EXPECT_TRUE(velkor::tpm::parse_tcti("device:/dev/tpmrm0").resource_managed());
    EXPECT_FALSE(velkor::tpm::parse_tcti("device:/dev/tpm0").resource_managed());
    EXPECT_FALSE(velkor::tpm::parse_tcti("swtpm").resource_managed());
}

// Opening fails with the platform's error number; the probe just says no.
TEST(TpmTransport, NothingToOpen) {
    struct Case {
        std::string tcti;
        std::string error;
    };
    // The hexadecimal codes are Linux error numbers: 0x6F is 111, connection refused; 0x02 is no
    // such file; 0x5D is 93, protocol not supported. The first row must stay first, since its
    // address is filled in by index below.
    std::vector<Case> cases = {
        // A port nobody listens on (the fake's own port once it is gone).
        {"", "Key generation failed: Tbsi_Context_Create failed: 0x0000006F"},
        {"device:/nonexistent/tpm", "Key generation failed: Tbsi_Context_Create failed: 0x00000002"},
        {"mssim:port=1", "Key generation failed: Tbsi_Context_Create failed: 0x0000005D"},
    };
    {
        // The fake lives only for this block. Its address is copied out while it runs, and the
        // port is closed again by the time the loop tries it.
        FakeTpm gone([](const TpmBytes&) { return std::nullopt; });
        cases[0].tcti = gone.tcti();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tcti);
        // Has to stay in scope for both the probe and the open, which are meant to see the same
        // setting.
        ScopedEnv env("TPM2TOOLS_TCTI", c.tcti);
        EXPECT_FALSE(velkor::tpm::tpm_available());
        try {
            (void)velkor::tpm::open_tpm_context();
            // Without this line a successful open would pass unnoticed, as the checks stand in the
            // catch block.
            ADD_FAILURE() << "opened";
        } catch (const TeeError& e) {
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(e.kind(), TeeError::Kind::KeyGeneration);
        }
    }
}

// The channel hands the parsers exactly what the TPM sent, at most 4096
// bytes, and keeps working for the next command after an oversized answer.
TEST(TpmTransport, ShortAndOversizedAnswers) {
    // The fake's callback uses script and next by reference. They are declared before the fake, so
    // they are destroyed after it and stay valid for as long as it can call back.
    std::vector<std::optional<TpmBytes>> script;
    std::size_t next = 0;
    FakeTpm fake([&](const TpmBytes&) -> std::optional<TpmBytes> {
        // Once the script is used up, further commands get a bare success header, so a command
        // sent while a channel closes cannot run past the end of the script.
        return next < script.size() ? script[next++] : tpm_response(0);
    });
    ScopedEnv env("TPM2TOOLS_TCTI", fake.tcti());
    EXPECT_TRUE(velkor::tpm::tpm_available());

    std::array<std::uint8_t, 32> digest{};
    // Sends one signing command over a new channel and returns the raw answer without parsing it.
    // Starting afresh each time keeps a cut-off or oversized answer from affecting the next check.
    auto submit = [&](const TpmBytes& answer) {
        script = {answer};
        next = 0;
        velkor::tpm::TpmContext ctx = velkor::tpm::open_tpm_context();
        return velkor::tpm::tbs_submit(ctx, velkor::tpm::sign_command(0x80000000, digest));
    };

    // 10-byte success header and nothing more.
    EXPECT_EQ(submit(tpm_response(0)).size(), 10u);
    // A header promising 300 bytes, then the TPM hangs up after 12.
    EXPECT_EQ(submit(tpm_response(0, {1, 2}, 300)).size(), 12u);
    // Six bytes only.
    EXPECT_EQ(submit(TpmBytes{0x80, 0x01, 0, 0, 0, 10}).size(), 6u);
    // 5000 bytes reported and sent: the first 4096 come back.
    Bytes big = submit(tpm_response(0, Bytes(4990, 0x5A)));
    // The answer is the 10-byte header plus 4990 bytes, 5000 in all, of which 904 are cut off.
    EXPECT_EQ(big.size(), 4096u);

    // Through the command layer: each fault is an error, never a crash.
    struct Case {
        TpmBytes answer;
        std::string error;
    };
    // The first three answers end before the 20 bytes that come ahead of a signature. The fourth
    // has them but carries only 100 of the 256 signature bytes it announces, so it gets the other
    // text. The promised total of 2000 bytes does not change that.
    std::vector<Case> cases = {
        {tpm_response(0), "Key generation failed: truncated TPM2 response"},
        {tpm_response(0, {1, 2}, 300), "Key generation failed: truncated TPM2 response"},
        {TpmBytes{0x80}, "Key generation failed: truncated TPM2 response"},
        {tpm_response(0, sign_body(256, 100), 2000), "Key generation failed: truncated TPM2_Sign response"},
        {tpm_response(0x101), "Key generation failed: TPM refused the command: response code 0x00000101"},
    };
    for (const auto& c : cases) {
        script = {c.answer};
        next = 0;
        velkor::tpm::TpmContext ctx = velkor::tpm::open_tpm_context();
        try {
            (void)velkor::tpm::tpm_sign(ctx, 0x80000000, digest);
            ADD_FAILURE() << "signed";
        } catch (const TeeError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }

    // A 5000-byte answer followed by a second command on the same channel:
    // the rest of the oversized answer is not taken for the next response.
    script = {tpm_response(0, Bytes(4990, 0)), tpm_response(0, {0x80, 0, 0, 9})};
    next = 0;
    // Both commands must use this one context; a new channel would hide leftover bytes of the
    // first answer.
    velkor::tpm::TpmContext ctx = velkor::tpm::open_tpm_context();
    EXPECT_EQ(velkor::tpm::tbs_submit(ctx, velkor::tpm::sign_command(1, digest)).size(), 4096u);
    // Were the 904 remaining bytes still in the way, they would be read here in place of the
    // second response and this handle would not come out.
    EXPECT_EQ(velkor::tpm::tpm_create_primary(ctx), 0x80000009u);
}

// A simulator that takes the command and then says nothing, or stops part
// way through its response, ends the wait with an error naming it; the
// channel then takes no further command, so closing it sends nothing more.
TEST(TpmTransport, ASilentSimulatorEndsTheWaitNamingIt) {
    struct Case {
        const char* name;
        TpmBytes answer;  // what it sends before falling silent
        std::string error;  // after "TPM simulator at 127.0.0.1:PORT "
    };
    // A single byte received is enough to change the text: the empty answer counts as no answer,
    // the other two as a response broken off. The last row delivers a whole header and two more
    // bytes, 12 of the 300 promised.
    const Case cases[] = {
        {"nothing at all", {}, "did not answer within 300 ms"},
        {"part of the header", {0x80, 0x01, 0, 0}, "stopped in the middle of its response: nothing arrived for 300 ms"},
        {"a header promising more", tpm_response(0, {0x80, 0}, 300),
         "stopped in the middle of its response: nothing arrived for 300 ms"},
    };
    // Set before any channel is opened and kept for all rows, so that each wait ends after 300 ms,
    // the figure the messages repeat.
    ScopedEnv limit("VELKOR_TEST_TPM_SILENCE_MS", "300");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // StaySilent keeps the connection open after the short answer. That is the difference from
        // a TPM that hangs up, where the bytes received so far are returned and left to the
        // parsers.
        FakeTpm fake([&](const TpmBytes&) -> std::optional<TpmBytes> { return c.answer; }, std::nullopt,
                     FakeTpm::AfterShort::StaySilent);
        ScopedEnv env("TPM2TOOLS_TCTI", fake.tcti());
        velkor::tpm::TpmContext ctx = velkor::tpm::open_tpm_context();
        try {
            (void)velkor::tpm::tpm_create_primary(ctx);
            ADD_FAILURE() << "created";
        } catch (const TeeError& e) {
            EXPECT_EQ(e.kind(), TeeError::Kind::KeyGeneration);
            EXPECT_EQ(e.message(), "Key generation failed: TPM simulator at 127.0.0.1:" + std::to_string(fake.port()) +
                                       " " + c.error);
        }
        // The second command on the same context fails with another text, one that names the
        // submit call and not the simulator. 0x47 is 71, the Linux number for a protocol error.
        try {
            (void)velkor::tpm::tpm_create_primary(ctx);
            ADD_FAILURE() << "created";
        } catch (const TeeError& e) {
            EXPECT_EQ(e.message(), "Key generation failed: Tbsip_Submit_Command failed: 0x00000047");
        }
        velkor::tpm::close_tpm_context(std::move(ctx));
        // Only the first command reached the simulator: neither the second attempt nor the close
        // sent anything.
        EXPECT_EQ(fake.commands().size(), 1u);
    }
}

// Closing the channel flushes the object that CreatePrimary made in it.
TEST(TpmTransport, CloseFlushesTheTransientObject) {
    // Answers by command code, so that CreatePrimary yields a handle while the flush sent at
    // closing gets a plain success. The two bytes after the handle are there for the reader to
    // ignore.
    FakeTpm fake([](const TpmBytes& cmd) -> std::optional<TpmBytes> {
        switch (velkor::test::tpm_command_code(cmd)) {
            case velkor::test::kTpmCcCreatePrimary: return tpm_response(0, {0x80, 0, 0, 3, 0, 0});
            default: return tpm_response(0);
        }
    });
    ScopedEnv env("TPM2TOOLS_TCTI", fake.tcti());
    {
        velkor::tpm::TpmContext ctx = velkor::tpm::open_tpm_context();
        EXPECT_EQ(velkor::tpm::tpm_create_primary(ctx), 0x80000003u);
        // The context is moved in, so it must not be used afterwards. The recorded commands are
        // read only after this call, as the flush is sent during it.
        velkor::tpm::close_tpm_context(std::move(ctx));
    }
    auto commands = fake.commands();
    // One create and one flush. The test stops here on any other count, because commands[1] is
    // read next.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(velkor::test::tpm_command_code(commands[1]), velkor::test::kTpmCcFlushContext);
    // In order: the tag 0x8001, the total size 14 (2 + 4 + 4 + 4), the command code 0x165 and the
    // handle 0x80000003 that the fake gave out above.
    EXPECT_EQ(commands[1], (TpmBytes{0x80, 0x01, 0, 0, 0, 14, 0, 0, 1, 0x65, 0x80, 0, 0, 3}));
}

}  // namespace

namespace {

// A TPM that asks to be asked again gets the command again, as the kernel's
// driver does for a device node; one that keeps asking gets its answer back.
TEST(TpmTransport, RetryAnswersAreResubmitted) {
    // Shared with the callback by reference, so the second half of the test can raise it again
    // while the same fake keeps running.
    std::size_t retries_left = 2;
    FakeTpm fake([&](const TpmBytes&) -> std::optional<TpmBytes> {
        // Counts down one retry answer per command: with 2 left, the first two commands get 0x922
        // and the third gets the handle.
        if (retries_left > 0) {
            --retries_left;
            return tpm_response(0x922);
        }
        return tpm_response(0, {0x80, 0, 0, 1});
    });
    ScopedEnv env("TPM2TOOLS_TCTI", fake.tcti());
    {
        auto ctx = velkor::tpm::open_tpm_context();
        EXPECT_EQ(velkor::tpm::tpm_create_primary(ctx), 0x80000001u);
    }
    // Two retry answers and the success make three. Only CreatePrimary is counted, so a flush at
    // closing does not disturb the figure.
    EXPECT_EQ(fake.count(velkor::test::kTpmCcCreatePrimary), 3u);

    // More retry answers than the channel is willing to follow, so it gives up while the TPM is
    // still asking.
    retries_left = 1000;
    auto ctx = velkor::tpm::open_tpm_context();
    try {
        (void)velkor::tpm::tpm_create_primary(ctx);
        ADD_FAILURE() << "created";
    } catch (const TeeError& e) {
        // The last retry answer is handed on unchanged and reported like any other refusal, with
        // its own response code.
        EXPECT_EQ(e.message(), "Key generation failed: TPM refused the command: response code 0x00000922");
    }
}

}  // namespace
