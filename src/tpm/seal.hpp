#pragma once
// Sealing secrets to the TPM with the TPM 2.0 command-line tools: a check
// that the host can seal, sealing into a directory ("sealed.pub" and
// "sealed.priv"), unsealing, the presence checks, and the persistent sealing
// parent (a restricted decryption key under the endorsement hierarchy).
//
// The tools are run as child processes (execve, no shell); the secret only
// travels through the child's standard input and standard output. Every
// failure is a TeeError NotAvailable.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/bytes.hpp"
#include "tpm/error.hpp"

namespace velkor::tpm {

// Runs `program` (found on PATH) with `args`; standard input is `input` when
// given, else the null device. Returns the captured standard output; a
// non-zero exit fails with "{program} failed: {trimmed standard error}".
SecureBytes run_tpm_tool(std::string_view program, const std::vector<std::string>& args,
                         std::optional<ByteView> input = std::nullopt);

// A TPM is reachable by the tools (a TPM device node, or the one that
// TPM2TOOLS_TCTI names) and tpm2_create, tpm2_createprimary, tpm2_unseal
// and tpm2_load are on PATH.
bool tpm_device_usable();

// VELKOR_TPM_PARENT_HANDLE (trimmed, when set, valid text and not blank) as
// read at first use in the process; else "0x81010020".
const std::string& sealing_parent_handle();

// Whether tpm2_readpublic output shows the raw attributes of a usable
// sealing parent: (raw AND 0x000300C0) == 0x00030040.
bool sealing_attributes_usable(std::string_view readpublic_output);

bool sealing_parent_ok();
void ensure_sealing_parent();

void tpm2_seal(const std::filesystem::path& dir, ByteView secret);
SecureBytes tpm2_unseal(const std::filesystem::path& dir);

bool tpm2_sealed_present(const std::filesystem::path& dir);
bool se_sealed_present(const std::filesystem::path& dir);

}  // namespace velkor::tpm
