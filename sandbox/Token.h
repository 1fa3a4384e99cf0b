// Random ids and keys from the system's CSPRNG.
#pragma once

#include <cstddef>
#include <string>

namespace sandbox {

// `bytes` random bytes from OpenSSL's RAND_bytes as 2*bytes lower-case hex
// digits. Throws std::runtime_error when the generator fails, so no weak key
// is ever handed out.
std::string randomHex(std::size_t bytes);

}  // namespace sandbox
