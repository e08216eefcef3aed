// The diagnostic lines: the prefix, and a repeated cause said once until it changes or is
// cleared, per topic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Diagnostics.h"

namespace kestrel {
namespace {

TEST(DiagnosticsTest, ARepeatedCauseIsSaidOnceUntilItChangesOrIsCleared) {
    std::vector<std::string> lines;
    Diagnostics::SetSinkForTesting([&lines](const std::string& line) { lines.push_back(line); });
    Diagnostics::SayChanged("recorder", "refused");
    Diagnostics::SayChanged("recorder", "refused");        // the same cause: quiet
    Diagnostics::SayChanged("central server", "refused");  // another topic speaks for itself
    Diagnostics::SayChanged("recorder", "unreachable");    // a new cause
    Diagnostics::SayChanged("recorder", "refused");
    Diagnostics::Clear("recorder");  // the login succeeded
    Diagnostics::SayChanged("recorder", "refused");
    Diagnostics::Say("banner");
    Diagnostics::Say("banner");  // Say never holds back
    Diagnostics::SetSinkForTesting({});
    Diagnostics::Clear("recorder");
    Diagnostics::Clear("central server");
    EXPECT_EQ(lines, (std::vector<std::string>{"Kestrel: refused\n", "Kestrel: refused\n",
                                               "Kestrel: unreachable\n", "Kestrel: refused\n",
                                               "Kestrel: refused\n", "Kestrel: banner\n",
                                               "Kestrel: banner\n"}));
}

}  // namespace
}  // namespace kestrel
