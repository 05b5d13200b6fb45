// libFuzzer's entry for one target; QBH_FUZZ_ENTRY names its function (target_NAME).
#include "support/fuzz_support.hpp"

#include <cstddef>
#include <cstdint>

namespace qbh::fuzz {
void QBH_FUZZ_ENTRY(Input input);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qbh::fuzz::QBH_FUZZ_ENTRY(qbh::fuzz::Input(data, size));
  return 0;
}
