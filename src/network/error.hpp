#pragma once
// The error value of the network layer. Its message is the displayed text.
// Node identity, delegations and owner roots only ever produce
// NoHardwareRoot; the other variants belong to the node's network service.
#include <cstdint>
#include <string>

#include "types/error.hpp"

namespace velkor::network {

class NetworkError : public velkor::Error {
public:
    // The order fixes the tags (0 to 18).
    enum class Kind : std::uint8_t {
        Io,
        Transport,
        Connection,
        PeerNotFound,
        InvalidMessage,
        Serialization,
        PublishError,
        SubscriptionError,
        DhtError,
        PeerBanned,
        MaxPeersReached,
        InvalidConfig,
        ChannelSend,
        ChannelReceive,
        ServiceNotStarted,
        ServiceAlreadyRunning,
        Timeout,
        ProtocolNotSupported,
        NoHardwareRoot,
    };

    // For variants that carry nothing the payload is ignored.
    NetworkError(Kind kind, std::string payload = {});
    static NetworkError no_hardware_root(std::string text) { return NetworkError(Kind::NoHardwareRoot, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    // NoHardwareRoot("text"), MaxPeersReached, ...
    std::string debug_string() const;

private:
    Kind kind_;
    std::string payload_;
};

const char* network_error_kind_name(NetworkError::Kind kind) noexcept;

}  // namespace velkor::network
