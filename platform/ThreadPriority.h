#pragma once

namespace kestrel {

// Lets the calling thread run only on processor time nothing else wants, for work done ahead of
// need (the thread that needs the result finishes it itself). The thread cannot be raised again
// without privileges, so use it on a thread of its own. False when the system refused; the
// thread then keeps its priority.
bool LowerCurrentThreadToIdle();

}  // namespace kestrel
