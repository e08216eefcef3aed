// The stand-in updater of the Windows tests: writes its argument count and then each argument in
// brackets, one a line, to "update-args" beside itself, in one step (a new file moved over).
#include <windows.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    folder.resize(folder.find_last_of("\\/") + 1);
    const std::string record = folder + "update-args";
    {
        std::ofstream out(record + ".new", std::ios::binary | std::ios::trunc);
        out << argc - 1 << "\n";
        for (int i = 1; i < argc; ++i) out << "[" << argv[i] << "]\n";
        if (!out) return 1;
    }
    return MoveFileExA((record + ".new").c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0
                                                                                             : 1;
}
