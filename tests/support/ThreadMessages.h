#pragma once

namespace kestrel::test {

// Hands the window messages waiting for the calling thread to the procedures of its windows. On
// Windows a window is served only by the thread that made it, from that thread's message loop: a
// notification window the agent's run makes on its window thread needs this while the test runs
// that thread. Elsewhere window messages reach their handlers without the thread (the window
// registry calls them as they are posted): nothing to do.
void DispatchThreadMessages();

}  // namespace kestrel::test
