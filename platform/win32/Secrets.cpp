// Passwords at rest on Windows: the user's data protection (CryptProtectData), which ties a
// sealed value to the logged-on user without a key file of ours. The stored form is the marker
// followed by base64 of the protected blob.
#include "platform/Secrets.h"

// wincrypt.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <string>

namespace kestrel {
namespace {

// Frees a blob the data protection calls allocated.
struct LocalBlob {
    DATA_BLOB blob{0, nullptr};
    ~LocalBlob() {
        if (blob.pbData != nullptr) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

std::string ToBase64(const BYTE* data, DWORD size) {
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    if (!CryptBinaryToStringA(data, size, flags, nullptr, &length)) return {};
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(data, size, flags, text.data(), &length)) return {};
    text.resize(length);  // without the terminator
    return text;
}

bool FromBase64(const std::string& text, std::string& bytes) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr)) {
        return false;
    }
    bytes.assign(size, '\0');
    return CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr,
                                nullptr) != FALSE &&
           (bytes.resize(size), true);
}

}  // namespace

bool Secrets::IsProtected(const std::string& stored) {
    return stored.rfind(kProtectedMarker, 0) == 0;
}

std::string Secrets::Protect(const std::string& plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    LocalBlob out;
    if (!CryptProtectData(&in, L"Kestrel", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
        return {};
    }
    const std::string text = ToBase64(out.blob.pbData, out.blob.cbData);
    return text.empty() ? std::string() : kProtectedMarker + text;
}

std::string Secrets::Unprotect(const std::string& stored) {
    if (!IsProtected(stored)) return stored;
    std::string sealed;
    if (!FromBase64(stored.substr(std::char_traits<char>::length(kProtectedMarker)), sealed) ||
        sealed.empty()) {
        return {};
    }
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(sealed.data())};
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob)) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

std::string Secrets::KeyPath() {
    return {};  // the key is the user's logon secret, kept by the system
}

}  // namespace kestrel
