#pragma once
// SHA-256 for the record layer (transaction hashes, identity directory
// names). The cryptography library re-exports it with the other primitives.
#include "types/bytes.hpp"

namespace velkor::types {

Bytes32 sha256(ByteView data);

// Incremental SHA-256 for inputs assembled from several pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256& update(ByteView data);
    Bytes32 finish();

private:
    void* ctx_;
};

}  // namespace velkor::types
