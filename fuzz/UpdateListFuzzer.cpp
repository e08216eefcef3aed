// The file list update.ini as an FTP server may send it. A list the updater accepts must only
// name plain files of the program folder, within the bound on their number, and every local name
// and profile path made from it must stay in that folder.
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "updater/UpdateList.h"

namespace {

bool InFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path.find('/', folder.size()) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    static const std::string folder = fuzz::ScratchFolder();
    static const std::string path = folder + "update.ini";
    fuzz::WriteWhole(path, fuzz::AsText(data, size));

    UpdateList::ReadUpdateKey(path, "fileName");
    UpdateList list;
    std::string problem;
    if (!UpdateList::Read(path, list, &problem)) return 0;
    if (list.files.size() > static_cast<size_t>(UpdateList::kMaxFiles)) std::abort();
    for (const std::string& name : list.files) {
        if (!UpdateList::IsSafeName(name)) std::abort();
        if (!InFolder(folder + UpdateList::LocalNameFor(name), folder)) std::abort();
    }
    const std::string profile = UpdateList::AgentProfilePath(folder, list.agentName);
    if (!profile.empty() && !InFolder(profile, folder)) std::abort();
    return 0;
}
