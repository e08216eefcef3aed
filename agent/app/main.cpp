/*
 * Hands the process's arguments to KestrelApp::Run and returns its exit code.
 */
#include "agent/app/KestrelApp.h"

int main(int argc, char** argv) {
    return kestrel::KestrelApp::Run(argc, argv);
}
