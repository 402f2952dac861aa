#pragma once
// The refusal every node-identity, delegation and owner-root check ends in:
// a NetworkError NoHardwareRoot whose whole message is the variant's fixed
// text around its payload.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "network/error.hpp"

namespace velkor::test {

// The payload of the refusal `f` throws, or "<accepted>" when it returns.
inline std::string refusal(const std::function<void()>& f) {
    using velkor::network::NetworkError;
    try {
        f();
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::NoHardwareRoot);
        EXPECT_EQ(std::string(e.what()),
                  "no hardware root of trust for the node identity: " + e.payload() +
                      ". Identity must be rooted in a TPM (machine-delegated) or a passkey (human-delegated); random "
                      "key material is not an acceptable substitute");
        return e.payload();
    }
    return "<accepted>";
}

}  // namespace velkor::test
