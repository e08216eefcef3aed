/*
 * Reads the unattended prompt mode from the environment and answers a box by writing it to stderr.
 */
#include "platform/UnattendedPrompts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kestrel {
namespace {

bool IsYes(const char* answer) {
    if (answer == nullptr) return false;
    const char* yes = "yes";
    // Compares letter by letter without case; both strings must end together, so "ye" and "yess"
    // fail.
    for (; *answer != '\0' && *yes != '\0'; ++answer, ++yes) {
        if (std::tolower(static_cast<unsigned char>(*answer)) != *yes) return false;
    }
    return *answer == '\0' && *yes == '\0';
}

}  // namespace

UnattendedPrompts UnattendedPrompts::FromEnvironment() {
    const char* flag = std::getenv("KESTREL_UNATTENDED");
    UnattendedPrompts mode;
    mode.on = flag != nullptr && *flag != '\0' && std::string(flag) != "0";
    mode.yes = IsYes(std::getenv("KESTREL_UNATTENDED_ANSWER"));
    return mode;
}

bool UnattendedPrompts::Answer(bool yesNo, const std::string& caption,
                               const std::string& text) const {
    // An OK box always answers true; a Yes/No box takes yes.
    const bool answer = !yesNo || yes;
    const char* shown = !yesNo ? "" : (answer ? " -> Yes" : " -> No");
    std::fprintf(stderr, "prompt: %s: %s%s\n", caption.c_str(), text.c_str(), shown);
    // Flushed so the prompt line is out before its answer is acted on.
    std::fflush(stderr);
    return answer;
}

}  // namespace kestrel
