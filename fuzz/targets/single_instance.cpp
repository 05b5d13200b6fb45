// The message a later start hands to the running instance over its socket (the body after the
// length prefix): its arguments and working folder.
#include "app/single_instance.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_single_instance(Input input) { static_cast<void>(app::decode_second_start(as_text(input))); }

}  // namespace qbh::fuzz
