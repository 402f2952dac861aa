// libFuzzer target: the GGUF header scans over arbitrary bytes (the runtime's
// header, the values llama.cpp asserts on, the tensor layout and types). They must never
// crash, hang, or allocate more than the input can justify.
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/gguf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)velkor::model::read_gguf_info_from_bytes(bytes);
    (void)velkor::model::llama_header_fault_from_bytes(bytes);
    (void)velkor::model::llama_mapping_fault_from_bytes(bytes);
    (void)velkor::model::llama_tensor_fault_from_bytes(bytes);
    return 0;
}
