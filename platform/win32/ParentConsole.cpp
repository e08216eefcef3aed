/*
 * Sends standard output and error to the parent's console, unless standard error already has a
 * handle of a known type.
 */
#include "platform/win32/ParentConsole.h"

#include <windows.h>

#include <cstdio>

namespace kestrel {

void UseParentConsole() {
    if (GetStdHandle(STD_ERROR_HANDLE) != nullptr &&
        GetFileType(GetStdHandle(STD_ERROR_HANDLE)) != FILE_TYPE_UNKNOWN) {
        return;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* stream = nullptr;
    freopen_s(&stream, "CONOUT$", "w", stdout);
    freopen_s(&stream, "CONOUT$", "w", stderr);
}

}  // namespace kestrel
