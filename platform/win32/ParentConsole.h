#pragma once

namespace kestrel {

// A program of the windows subsystem has no console of its own: its standard output and error
// go to the console it was started from, when there is one and they are not redirected already
// (a file or a pipe is kept). Call once, first thing in the program.
void UseParentConsole();

}  // namespace kestrel
