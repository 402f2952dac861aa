/*
 * Fixes the text of a network error when it is constructed: one switch composes the message handed
 * to the base class, and another decides whether the payload is kept beside the kind. The debug
 * form is built later from the kept kind and payload, not from the message. Both switches and the
 * name table follow the enumerators, so a new kind has to be added to all of them together.
 */
#include "network/error.hpp"

namespace velkor::network {

namespace {

using K = NetworkError::Kind;

// The false cases are the kinds whose displayed text leaves the payload out. A kind not listed
// here keeps its payload.
bool carries(K kind) {
    switch (kind) {
        case K::MaxPeersReached:
        case K::ChannelSend:
        case K::ChannelReceive:
        case K::ServiceNotStarted:
        case K::ServiceAlreadyRunning:
        case K::Timeout: return false;
        default: return true;
    }
}

std::string display(K kind, const std::string& p) {
    switch (kind) {
        case K::Io: return "I/O error: " + p;
        case K::Transport: return "Transport error: " + p;
        case K::Connection: return "Connection error: " + p;
        case K::PeerNotFound: return "Peer not found: " + p;
        case K::InvalidMessage: return "Invalid message: " + p;
        case K::Serialization: return "Serialization error: " + p;
        case K::PublishError: return "Failed to publish to topic: " + p;
        case K::SubscriptionError: return "Subscription error: " + p;
        case K::DhtError: return "DHT error: " + p;
        case K::PeerBanned: return "Peer is banned: " + p;
        case K::MaxPeersReached: return "Maximum peers reached";
        case K::InvalidConfig: return "Invalid configuration: " + p;
        case K::ChannelSend: return "Channel send error";
        case K::ChannelReceive: return "Channel receive error";
        case K::ServiceNotStarted: return "Service not started";
        case K::ServiceAlreadyRunning: return "Service already running";
        case K::Timeout: return "Operation timed out";
        case K::ProtocolNotSupported: return "Protocol not supported: " + p;
        case K::NoHardwareRoot:
            return "no hardware root of trust for the node identity: " + p +
                   ". Identity must be rooted in a TPM (machine-delegated) or a passkey (human-delegated); random key "
                   "material is not an acceptable substitute";
    }
    // Reached only for a value that is no enumerator, since each one returns above.
    return p;
}

}  // namespace

const char* network_error_kind_name(NetworkError::Kind kind) noexcept {
    static constexpr const char* kNames[] = {
        "Io",         "Transport",         "Connection",        "PeerNotFound",          "InvalidMessage",
        "Serialization", "PublishError",   "SubscriptionError", "DhtError",              "PeerBanned",
        "MaxPeersReached", "InvalidConfig", "ChannelSend",      "ChannelReceive",        "ServiceNotStarted",
        "ServiceAlreadyRunning", "Timeout", "ProtocolNotSupported", "NoHardwareRoot"};
    // The enumerator's value is the index, so the names must stand in the enum's order: Timeout is
    // 16 and picks the seventeenth entry.
    return kNames[static_cast<std::size_t>(kind)];
}

// The base class is initialised before the members, so display reads the payload while it is still
// whole; only afterwards may payload_ move from it.
NetworkError::NetworkError(Kind kind, std::string payload)
    : velkor::Error(display(kind, payload)), kind_(kind), payload_(carries(kind) ? std::move(payload) : std::string()) {}

std::string NetworkError::debug_string() const {
    std::string out = network_error_kind_name(kind_);
    if (!carries(kind_)) return out;
    out += "(\"";
    for (char c : payload_) {
        // Quotes and backslashes alone are escaped, so a payload a"b shows as "a\"b", while a
        // newline passes through unchanged.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

}  // namespace velkor::network
