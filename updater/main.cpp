/*
 * Passes the arguments to UpdateApp::Run and returns its exit code.
 */
#include "updater/UpdateApp.h"

int main(int argc, char** argv) {
    return kestrel::UpdateApp::Run(argc, argv);
}
