#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "updater/UpdateStaging.h"

namespace kestrel::test {

// Stages content for name as a download would, and marks it complete.
inline void Stage(UpdateStaging& staging, const std::string& name, const std::string& content,
                  int mode = 0644) {
    OutputFile* file = staging.Open(name);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Write(content.data(), content.size()));
    ASSERT_TRUE(staging.Close(name, mode));
}

// Every entry of the folder, hidden ones included, sorted.
inline std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kestrel::test
