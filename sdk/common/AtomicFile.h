#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::recorder {

// Writes bytes to path through a temporary file beside it and a rename, so that a reader never
// finds half a picture. False when anything fails; the path is then left as it was.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kestrel::recorder
