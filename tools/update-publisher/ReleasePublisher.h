#pragma once

#include <string>
#include <vector>

namespace kestrel {

// The publisher's side of signed updates, run on the publisher's machine, never on a site:
//   GenerateKeys  a new Ed25519 key pair: the secret key file (mode 0600, never overwritten) and
//                 the public key file, whose one line a site puts in its updater settings;
//   Stamp         writes into a release folder's update.ini the release version and, for every
//                 listed file, its size (filesize%d) and SHA-256 (filehash%d); drops a signature
//                 that no longer matches;
//   Sign          signs update.ini's exact bytes into update.ini.sig, then checks the folder as a
//                 site would;
//   Verify        checks a release folder with a public key as a site would, before uploading.
// Every operation returns false with a message for the publisher in *error.
//
// The secret key must stay out of every program and release folder: GenerateKeys refuses a
// folder that holds an update.ini, and Sign refuses a key inside the folder it signs or readable
// by other users.
class ReleasePublisher {
  public:
    static bool GenerateKeys(const std::string& secretKeyPath, const std::string& publicKeyPath,
                             std::string* publicKeyText, std::string* error);
    static bool Stamp(const std::string& folder, const std::string& version, std::string* error);
    static bool Sign(const std::string& folder, const std::string& secretKeyPath,
                     std::string* error);
    static bool Verify(const std::string& folder, const std::string& publicKeyText,
                       std::string* error);

    // The listed file names of folder's update.ini, in list order; false when the list names no
    // agent (fileName), or a listed name is not a plain file of the folder or is the list itself.
    static bool ListedFiles(const std::string& folder, std::vector<std::string>& files,
                            std::string* error);
};

}  // namespace kestrel
