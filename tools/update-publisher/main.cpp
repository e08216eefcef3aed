// update-publisher: key pair, sizes and hashes, and the signature of a signed update release.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/update-publisher/ReleasePublisher.h"

namespace {

// Printed to stderr, with exit status 2, when no command is given, the command is unknown or its
// argument count is wrong.
constexpr const char* kUsage =
    "usage:\n"
    "  update-publisher keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
    "      a new key pair; keep the secret key on the publisher's machine only\n"
    "  update-publisher stamp RELEASE_FOLDER VERSION\n"
    "      write VERSION and every listed file's size and SHA-256 into RELEASE_FOLDER/update.ini\n"
    "  update-publisher sign RELEASE_FOLDER SECRET_KEY_FILE\n"
    "      sign RELEASE_FOLDER/update.ini into update.ini.sig and check the release\n"
    "  update-publisher publish RELEASE_FOLDER VERSION SECRET_KEY_FILE\n"
    "      stamp, then sign\n"
    "  update-publisher verify RELEASE_FOLDER PUBLIC_KEY_FILE\n"
    "      check the release as a site configured with that public key will\n";

// Failed operations exit with status 1, which keeps them apart from usage errors (status 2).
int Fail(const std::string& error) {
    std::fprintf(stderr, "update-publisher: %s\n", error.c_str());
    return 1;
}

// wanted counts the program name and the command, so a command matches only with its exact number
// of arguments. For example, "sign FOLDER" gives argc 3, is not 4, and falls through to the usage
// text.
bool Is(const char* command, const char* name, int argc, int wanted) {
    return std::strcmp(command, name) == 0 && argc == wanted;
}

}  // namespace

int main(int argc, char** argv) {
    using kestrel::ReleasePublisher;
    std::string error;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* command = argv[1];
    if (Is(command, "keygen", argc, 4)) {
        std::string publicKey;
        if (!ReleasePublisher::GenerateKeys(argv[2], argv[3], &publicKey, &error)) {
            return Fail(error);
        }
        // The key is printed once alone and once inside the settings lines a site copies.
        std::printf(
            "public key: %s\nOn each site, put it in the updater's settings:\n"
            "  [Publisher]\n  PublicKey=%s\n",
            publicKey.c_str(), publicKey.c_str());
        return 0;
    }
    if (Is(command, "stamp", argc, 4)) {
        if (!ReleasePublisher::Stamp(argv[2], argv[3], &error)) return Fail(error);
        std::printf("stamped %s/update.ini as version %s\n", argv[2], argv[3]);
        return 0;
    }
    if (Is(command, "sign", argc, 4)) {
        if (!ReleasePublisher::Sign(argv[2], argv[3], &error)) return Fail(error);
        std::printf("signed %s/update.ini into update.ini.sig; the release verifies\n", argv[2]);
        return 0;
    }
    if (Is(command, "publish", argc, 5)) {
        // Sign runs only if Stamp succeeded, and error holds the message of whichever step failed.
        if (!ReleasePublisher::Stamp(argv[2], argv[3], &error) ||
            !ReleasePublisher::Sign(argv[2], argv[4], &error)) {
            return Fail(error);
        }
        std::printf("release %s stamped as version %s and signed; upload the folder's files\n",
                    argv[2], argv[3]);
        return 0;
    }
    if (Is(command, "verify", argc, 4)) {
        // Verify takes the public key's text, so the whole file is read here.
        std::ifstream in(argv[3]);
        std::stringstream key;
        key << in.rdbuf();
        // Reading through rdbuf() leaves in's state alone, so this catches only a file that could
        // not be opened.
        if (!in) return Fail(std::string("cannot read ") + argv[3]);
        if (!ReleasePublisher::Verify(argv[2], key.str(), &error)) return Fail(error);
        std::printf("%s verifies\n", argv[2]);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
