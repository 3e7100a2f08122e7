// Built when the LHA reader is left out.
#include "unwrap.h"

namespace vornal {

bool unpackLha(Bytes, std::vector<std::uint8_t>&, std::string& reason) {
  reason = "this is an LHA archive, and this build of vornal cannot unpack LHA archives "
           "(unpack it first, or build with VORNAL_LHA=ON)";
  return false;
}

} // namespace vornal
