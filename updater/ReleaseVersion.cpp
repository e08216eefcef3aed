/*
 * Parses dotted version text into numbers and compares two versions number by number, counting a
 * missing number as 0.
 */
#include "updater/ReleaseVersion.h"

#include <algorithm>

namespace kestrel {

bool ReleaseVersion::Parse(const std::string& text, ReleaseVersion& version) {
    std::vector<uint32_t> parts;
    size_t i = 0;
    for (;;) {
        uint32_t number = 0;
        size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            // A tenth digit is refused, so each number stays below 10^9 and never overflows
            // uint32_t.
            if (digits == 9) return false;
            number = number * 10 + static_cast<uint32_t>(text[i] - '0');
        }
        // Catches an empty number, as in ".1", "1..2" or "1.", and a ninth number.
        if (digits == 0 || parts.size() == kMaxParts) return false;
        parts.push_back(number);
        if (i == text.size()) break;
        if (text[i++] != '.') return false;
    }
    // Assigned only on success, so a failed parse leaves version as it was.
    version.parts_ = std::move(parts);
    return true;
}

int ReleaseVersion::Compare(const ReleaseVersion& other) const {
    const size_t count = std::max(parts_.size(), other.parts_.size());
    for (size_t i = 0; i < count; ++i) {
        const uint32_t mine = i < parts_.size() ? parts_[i] : 0;
        const uint32_t theirs = i < other.parts_.size() ? other.parts_[i] : 0;
        // Example: "1.2" against "1.2.1": at i = 2 mine is 0 and theirs 1, giving -1.
        if (mine != theirs) return mine < theirs ? -1 : 1;
    }
    return 0;
}

}  // namespace kestrel
