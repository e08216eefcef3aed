#pragma once

#include <string>

namespace kestrel::test {

// A fresh folder under the system temporary folder, removed with everything in it when the
// object goes. path() ends with "/".
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

    static std::string Read(const std::string& file);
    // The file as a text file reads: on Windows each "\r\n" comes back as "\n", as a text file
    // written with "\n" ends its lines there; elsewhere the same as Read.
    static std::string ReadText(const std::string& file);
    static void Write(const std::string& file, const std::string& content);
    static bool Exists(const std::string& file);

  private:
    std::string path_;
};

// The folder of the built programs (Kestrel, the simulators, the vendor libraries).
std::string ProgramDir();

}  // namespace kestrel::test
