#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// A release's version as the agent stamps it and a signed list names it: decimal numbers joined
// by dots, such as "1.0.3". Numbers compare one by one from the left; a missing number counts as
// 0, so "1.0" and "1.0.0" are the same version. Leading zeros are allowed ("1.02" is "1.2").
class ReleaseVersion {
  public:
    static constexpr size_t kMaxParts = 8;

    // False (version unchanged) unless text is 1 to kMaxParts numbers of 1 to 9 digits each,
    // separated by single dots, with nothing else (the profile reader has trimmed the blanks).
    static bool Parse(const std::string& text, ReleaseVersion& version);

    // Negative, zero or positive as this version is lower than, equal to or higher than other.
    int Compare(const ReleaseVersion& other) const;

  private:
    std::vector<uint32_t> parts_;
};

}  // namespace kestrel
