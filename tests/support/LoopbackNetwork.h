#pragma once

#include <gtest/gtest.h>

namespace kestrel::test {

// True when this process sees no network interface but loopback: the only place where a test may
// start the agent with its built-in addresses (scripts/loopback-only.sh makes such a place; under
// Wine the Windows programs see the interfaces of the namespace Wine runs in).
bool LoopbackOnlyNetwork();

}  // namespace kestrel::test

// Skips the current test unless it runs in a network namespace that holds only loopback.
#define KESTREL_REQUIRE_LOOPBACK_ONLY_NETWORK()                                                   \
    do {                                                                                          \
        if (!::kestrel::test::LoopbackOnlyNetwork())                                              \
            GTEST_SKIP() << "uses the built-in site addresses: runs only in a network namespace " \
                            "holding nothing but loopback (scripts/test.sh makes one)";           \
    } while (0)
