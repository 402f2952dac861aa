// libFuzzer target: the GGUF header reader over arbitrary bytes. It must never
// crash, hang, or allocate more than the input can justify.
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/gguf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)velkor::model::read_gguf_info_from_bytes(std::span<const std::uint8_t>(data, size));
    return 0;
}
