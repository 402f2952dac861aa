// `node storage` and `node compute`: one JSON-RPC call each to the provider
// node named by `--rpc`. The node does all the market's work; the client
// forwards the operator's values (128-bit figures as decimal text) and
// prints the answer whole, except the two status readouts.
#include <string>
#include <utility>

#include "cli/commands/node/node.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::node {

namespace {

// Header, one call with the params array, the answer as pretty JSON.
void call_and_print(std::string_view rpc, std::string_view header, std::string_view method, ordered_json params,
                    CallKind kind = CallKind::Query) {
    // The params are moved because for a store they hold a whole file as base64 text, which would
    // be costly to copy. The kind is Query unless the caller says otherwise, and the store call is
    // the one that passes Work.
    frame::run(rpc, {.method = method, .params = std::move(params), .header = header, .kind = kind});
}

// Serves both markets: `Market` is deduced from the record passed in, and the fields are the same
// for either, so a change to the pricing object here reaches storage and compute together.
template <int Market>
ordered_json pricing_params(const SetPricingCmd<Market>& c) {
    frame::Params p;
    // The 128-bit figures travel as decimal text because JSON has no such integer type, and
    // readers that use doubles lose exactness above 2^53: 9007199254740993 would come back as
    // 9007199254740992. The mode is fixed, as these commands offer only dynamic pricing.
    p.add("mode", "dynamic").add("capacity", types::u128_to_string(c.capacity)).add("min_rate", types::u128_to_string(c.min_rate));
    // Tests whether the option was given, not its value: without it the key is left out entirely,
    // while an explicit 0 is still sent as "0".
    if (c.max_rate) p.add("max_rate", types::u128_to_string(*c.max_rate));
    // With a capacity of 1000, a minimum rate of 1 and no maximum, the object holds mode
    // "dynamic", capacity "1000" and min_rate "1".
    return frame::in_array(p.take());
}

// The two-line status readout of a market.
void print_market_status(std::string_view rpc, std::string_view header, std::string_view method,
                         std::string_view rate_label, std::string_view count_key, std::string_view count_label) {
    // The print callback replaces the printing of the whole answer. It captures the labels and the
    // count key by reference, so it must run before this function returns.
    frame::run(rpc, {.method = method,
                     .params = ordered_json::array(),
                     .header = header,
                     .print = [&](const ordered_json& r) {
                         // Both markets report their rate under the same key, so just the label,
                         // which carries the unit, comes from the caller; "0" is the fallback
                         // text.
                         print_field(rate_label, text_or(r, "effective_rate_wei", "0"));
                         // The count sits under a different key in each market, which is why the
                         // key is a parameter as well as the label.
                         print_field(count_label, std::to_string(count_or(r, count_key)));
                     }});
}

}  // namespace

// Picks the branch by the alternative the variant holds and makes one call for it. The closing
// else stands for StorageStatusCmd, so a new alternative needs its own branch before it; otherwise
// one that has an `rpc` field would compile and print the status readout instead.
void run_node_storage(const NodeStorageCommand& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // The choice has to be made at compile time: the lambda is instantiated once per
            // record type, and a plain `if` would not compile because the records have different
            // fields.
            if constexpr (std::is_same_v<T, StorageStoreCmd>) {
                // Declared outside the try block so that the contents are still there for the call
                // below.
                std::string bytes;
                try {
                    // The file is read whole into memory before the node is contacted, so a failed
                    // read ends the command with no request sent.
                    bytes = read_file_bytes(c.file);
                } catch (const Error& e) {
                    // Puts the path in front of the reason, giving "reading data.bin: <reason>".
                    // Exceptions of types other than Error pass through unchanged.
                    throw Error("reading " + c.file + ": " + e.message());
                }
                // JSON strings hold text, not arbitrary bytes, so the contents go as base64, which
                // turns every 3 bytes into 4 characters: a 3000-byte file becomes 4000 characters.
                // The raw and encoded forms are in memory together, so large files cost more than
                // twice their size here.
                call_and_print(c.rpc, "Store Object", "velkor_storageStoreObject",
                               frame::in_array(frame::Params()
                                              .add("object_id", c.object_id)
                                              .add("owner", c.owner)
                                              .add("data", types::base64_encode(types::as_bytes(bytes)))
                                              .add("data_shards", c.data_shards)
                                              .add("parity_shards", c.parity_shards)),
                               CallKind::Work);  // the node erasure-codes and publishes before it answers
            } else if constexpr (std::is_same_v<T, StorageOpenDealCmd>) {
                // The size is the figure the operator gave; it is not measured or compared with
                // the stored object on this side. It and the epoch count are 64-bit integers and
                // skip the decimal-text step used for the 128-bit rates.
                call_and_print(c.rpc, "Open Storage Deal", "velkor_storageOpenDeal",
                               frame::in_array(frame::Params()
                                              .add("object_id", c.object_id)
                                              .add("renter", c.renter)
                                              .add("size_bytes", c.size_bytes)
                                              .add("total_epochs", c.total_epochs)));
            } else if constexpr (std::is_same_v<T, StorageChargeEpochCmd>) {
                // One run asks for one epoch, and nothing here loops or keeps count, so charging
                // three epochs takes three runs of the command.
                call_and_print(c.rpc, "Charge Storage Epoch", "velkor_storageChargeEpoch",
                               frame::in_array(frame::Params().add("deal_id", c.deal_id)));
            } else if constexpr (std::is_same_v<T, StorageDealCmd>) {
                call_and_print(c.rpc, "Storage Deal", "velkor_storageGetDeal",
                               frame::in_array(frame::Params().add("deal_id", c.deal_id)));
            } else if constexpr (std::is_same_v<T, StorageSetPricingCmd>) {
                // The record type is SetPricingCmd<0>, so the shared builder is instantiated for
                // storage; the method name alone tells the node which market is meant.
                call_and_print(c.rpc, "Set Storage Pricing (network-dynamic)", "velkor_storageSetPricing",
                               pricing_params(c));
            } else {
                print_market_status(c.rpc, "Storage Provider Status", "velkor_storageStatus",
                                    "Effective Rate (wei/byte-epoch)", "object_count", "Objects Stored");
            }
        },
        command);
}

// Works as the storage dispatcher does, with ComputeStatusCmd falling to the closing else, so the
// same care applies when an alternative is added.
void run_node_compute(const NodeComputeCommand& command) {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, ComputeBookRentalCmd>) {
                // No rate or price is sent with the booking, only who pays and for how many
                // epochs.
                call_and_print(c.rpc, "Book Compute Rental", "velkor_computeBookRental",
                               frame::in_array(frame::Params().add("renter", c.renter).add("total_epochs", c.total_epochs)));
            } else if constexpr (std::is_same_v<T, ComputeSettleEpochCmd>) {
                // The proof result is the operator's own input, true by default in the record, and
                // is forwarded as a boolean; no proof is examined on this side.
                call_and_print(c.rpc, "Settle Compute Epoch", "velkor_computeSettleEpoch",
                               frame::in_array(frame::Params().add("rental_id", c.rental_id).add("proof_valid", c.proof_valid)));
            } else if constexpr (std::is_same_v<T, ComputeRentalCmd>) {
                call_and_print(c.rpc, "Compute Rental", "velkor_computeGetRental",
                               frame::in_array(frame::Params().add("rental_id", c.rental_id)));
            } else if constexpr (std::is_same_v<T, ComputeSetPricingCmd>) {
                // SetPricingCmd<1> gives the same object as the storage market, but capacity here
                // counts epoch-slots rather than byte-epochs.
                call_and_print(c.rpc, "Set Compute Pricing (network-dynamic)", "velkor_computeSetPricing",
                               pricing_params(c));
            } else {
                // The unit differs from the storage readout: this rate is per epoch, not per
                // byte-epoch, so the two figures can't be compared directly.
                print_market_status(c.rpc, "Compute Provider Status", "velkor_computeStatus",
                                    "Effective Rate (wei/epoch)", "active_rentals", "Active Rentals");
            }
        },
        command);
}

}  // namespace velkor::cli::node
