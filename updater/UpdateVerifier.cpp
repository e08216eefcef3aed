/*
 * Holds the state of one update's checks. The constructor decides from the key text whether checks
 * run, CheckSignature checks the list bytes, ReadRelease fills release_ from the list, and the
 * per-file checks index release_ by list position. Each failing check goes through Fail, which
 * keeps one Failure for Describe to turn into a log line.
 */
#include "updater/UpdateVerifier.h"

#include <fstream>
#include <sstream>

#include "updater/AsciiCase.h"
#include "updater/ReleaseVersion.h"
#include "updater/Sha256.h"
#include "updater/UpdateList.h"

namespace kestrel {
namespace {

// A size as the publisher writes it: decimal digits only, below 2^60.
bool ParseSize(const std::string& text, uint64_t& size) {
    // At most 18 digits keeps the value below 10^18, under 2^60, so the loop cannot overflow;
    // "4096" gives 4096, while "" or "4k" is refused.
    if (text.empty() || text.size() > 18) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    size = value;
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) c = LowerAscii(c);
    return text;
}

// The check's label, which Describe puts into its line.
const char* CheckName(UpdateVerifier::Check check) {
    switch (check) {
        case UpdateVerifier::Check::kSignature:
            return "签名";
        case UpdateVerifier::Check::kVersion:
            return "版本";
        case UpdateVerifier::Check::kSize:
            return "大小";
        case UpdateVerifier::Check::kHash:
            return "SHA-256";
    }
    return "";
}

}  // namespace

std::string UpdateVerifier::Failure::Describe() const {
    return std::string("更新未安装：") + CheckName(check) + "校验失败，文件 " + file + "：" +
           detail;
}

UpdateVerifier::UpdateVerifier(std::string_view keyText) {
    // A setting of only spaces, tabs or line ends counts as no key, so enabled_ stays false; any
    // other text turns checks on, and text that PublisherKey::Parse rejects leaves keyValid_
    // false.
    const size_t first = keyText.find_first_not_of(" \t\r\n");
    enabled_ = first != std::string_view::npos;
    keyValid_ = enabled_ && PublisherKey::Parse(keyText, key_);
}

// Returns false so a check can end with return Fail(...); only the latest failure is kept.
bool UpdateVerifier::Fail(Check check, std::string file, std::string detail) {
    failure_ = {check, std::move(file), std::move(detail)};
    return false;
}

bool UpdateVerifier::CheckSignature(std::string_view list, const std::string* signature) {
    if (!keyValid_) return Fail(Check::kSignature, kListName, "站点设置的发布者公钥无效");
    if (signature == nullptr) {
        return Fail(Check::kSignature, kListName,
                    std::string("服务器上没有签名文件 ") + kSignatureName);
    }
    if (!key_.Verifies(list, *signature)) {
        return Fail(Check::kSignature, kListName, "签名与发布者公钥不符，或列表已被改动");
    }
    return true;
}

bool UpdateVerifier::CheckSignatureOfFile(const std::string& listPath,
                                          const std::string* signature) {
    std::ifstream in(listPath, std::ios::binary);
    std::ostringstream list;
    list << in.rdbuf();
    // A list that could not be opened or read fails as a signature check.
    if (!in || in.bad()) return Fail(Check::kSignature, kListName, "无法读取下载的列表");
    return CheckSignature(list.str(), signature);
}

bool UpdateVerifier::ReadRelease(const std::string& listPath,
                                 const std::vector<std::string>& files) {
    release_.clear();
    // The version is only stored here; CheckVersion parses it.
    version_ = UpdateList::ReadUpdateKey(listPath, kVersionKey);
    for (size_t i = 0; i < files.size(); ++i) {
        // File index i reads the keys filesize<i> and filehash<i>, so the third file uses
        // filesize2 and filehash2.
        const std::string sizeKey = kSizeKeyFormat + std::to_string(i);
        const std::string hashKey = kHashKeyFormat + std::to_string(i);
        Listed listed{files[i], 0, {}};
        if (!ParseSize(UpdateList::ReadUpdateKey(listPath, sizeKey), listed.size)) {
            // Stops at the first bad key, leaving release_ with only the files before it.
            return Fail(Check::kSize, files[i], "列表中的 " + sizeKey + " 缺失或不是字节数");
        }
        listed.hash = UpdateList::ReadUpdateKey(listPath, hashKey);
        if (!Sha256::IsHexDigest(listed.hash)) {
            return Fail(Check::kHash, files[i], "列表中的 " + hashKey + " 缺失或不是 SHA-256");
        }
        // Stored in lower case so that CheckHash, which lowers the computed digest too, compares
        // in one case.
        listed.hash = Lower(listed.hash);
        release_.push_back(std::move(listed));
    }
    return true;
}

UpdateVerifier::VersionVerdict UpdateVerifier::CheckVersion(const std::string& installedStamp) {
    ReleaseVersion offered;
    ReleaseVersion installed;
    if (!ReleaseVersion::Parse(version_, offered)) {
        Fail(Check::kVersion, kListName, "列表中的 version 缺失或无法识别：\"" + version_ + "\"");
        return VersionVerdict::kRefused;
    }
    if (!ReleaseVersion::Parse(installedStamp, installed)) {
        Fail(Check::kVersion, kListName, "无法识别已安装的版本：\"" + installedStamp + "\"");
        return VersionVerdict::kRefused;
    }
    // A negative order refuses the release, zero means the installed release again, and a positive
    // order means a newer one.
    const int order = offered.Compare(installed);
    if (order < 0) {
        Fail(Check::kVersion, kListName,
             "版本 " + version_ + " 低于已安装的 " + installedStamp + "，不降级");
        return VersionVerdict::kRefused;
    }
    return order == 0 ? VersionVerdict::kSame : VersionVerdict::kNewer;
}

void UpdateVerifier::FailTooLarge(size_t index) {
    // at() throws std::out_of_range for an index past the files ReadRelease read, here and in
    // CheckSize and CheckHash.
    const Listed& listed = release_.at(index);
    Fail(Check::kSize, listed.name,
         "下载超过列表所列的 " + std::to_string(listed.size) + " 字节，已中止");
}

bool UpdateVerifier::CheckSize(size_t index, uint64_t receivedBytes) {
    const Listed& listed = release_.at(index);
    if (receivedBytes != listed.size) {
        return Fail(Check::kSize, listed.name,
                    "收到 " + std::to_string(receivedBytes) + " 字节，列表所列为 " +
                        std::to_string(listed.size) + " 字节");
    }
    return true;
}

bool UpdateVerifier::CheckHash(size_t index, const std::string& hexDigest) {
    const Listed& listed = release_.at(index);
    if (Lower(hexDigest) != listed.hash) {
        return Fail(Check::kHash, listed.name, "内容的 SHA-256 与列表不符");
    }
    return true;
}

}  // namespace kestrel
