// A program that only waits until it is ended: the running agent of the Windows process tests,
// copied under the agent's file name.
#include <windows.h>

int main() {
    Sleep(INFINITE);
    return 0;
}
