#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::fuzz {

// A private folder for the files a target needs, made once per process (under $TMPDIR, else
// /tmp) and ending with "/". Aborts when it cannot be made: a target without its folder would
// test nothing.
const std::string& ScratchFolder();

// The input as text.
inline std::string_view AsText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits off the text before the first '\n' (all of it when there is none) and returns it;
// rest keeps what follows the '\n'.
std::string_view TakeLine(std::string_view& rest);

// Writes bytes to path, replacing it; aborts on failure.
void WriteWhole(const std::string& path, std::string_view bytes);

}  // namespace kestrel::fuzz
