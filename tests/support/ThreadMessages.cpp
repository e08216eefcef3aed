// Linux: the window registry calls a window's handler as the message is posted; no thread has a
// queue of window messages to serve.
#include "tests/support/ThreadMessages.h"

namespace kestrel::test {

void DispatchThreadMessages() {}

}  // namespace kestrel::test
