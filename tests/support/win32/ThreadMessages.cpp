// Windows: the calling thread's message queue, emptied without waiting.
#include "tests/support/ThreadMessages.h"

#include <windows.h>

namespace kestrel::test {

void DispatchThreadMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace kestrel::test
