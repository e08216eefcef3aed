// The cookie string and the Set-Cookie values of one reply: the first line is the cookie string
// held so far, every further line one Set-Cookie value, merged in order.
#include <string>
#include <vector>

#include "agent/server/CookieMerge.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    std::string_view rest = fuzz::AsText(data, size);
    std::string cookies(fuzz::TakeLine(rest));
    std::vector<std::string> values;
    while (!rest.empty()) values.emplace_back(fuzz::TakeLine(rest));
    MergeSetCookies(cookies, values);
    return 0;
}
