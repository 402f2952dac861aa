#pragma once
// `crypto`: signing, verification, encryption, hashing, key generation and
// key agreement, all done by the node. The client sends the options as typed
// and prints the members of the answer that it knows.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::crypto_cmd {

struct CryptoSignCmd {
    std::string key;
    std::string message;
    std::string key_type;
    std::string rpc;
};

struct CryptoVerifyCmd {
    std::string key;
    std::string message;
    std::string signature;
    std::string key_type;
    std::string rpc;
};

struct CryptoEncryptCmd {
    std::string data;
    std::string key;
    std::string rpc;
};

struct CryptoDecryptCmd {
    std::string data;
    std::string key;
    std::string rpc;
};

struct CryptoHashCmd {
    std::string data;
    std::string algorithm;
    std::string rpc;
};

struct CryptoKeygenCmd {
    std::string key_type;
    std::string rpc;
};

struct CryptoDeriveKeyCmd {
    std::string private_key;
    std::string peer_public_key;
    std::string rpc;
};

using CryptoCommand = std::variant<CryptoSignCmd, CryptoVerifyCmd, CryptoEncryptCmd, CryptoDecryptCmd,
                                   CryptoHashCmd, CryptoKeygenCmd, CryptoDeriveKeyCmd>;

VELKOR_DECLARE_GRAMMAR(CryptoCommand);

void run_crypto(const CryptoCommand& command);

}  // namespace velkor::cli::crypto_cmd
