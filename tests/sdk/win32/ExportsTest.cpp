// The DLLs as a program finds them: loaded on their own with nothing of MinGW beside them, and
// the calls that callers bind by ordinal at their ordinals.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace kestrel::test {
namespace {

// One expected export: the ordinal a caller binds by and the name that the same entry must also
// carry.
struct Binding {
    int ordinal;
    const char* name;
};

// Holds one DLL loaded by LoadLibraryA for the life of the object, and frees it on destruction
// only if the load succeeded.
class Library {
  public:
    explicit Library(const char* name) : module_(LoadLibraryA(name)) {}
    ~Library() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    bool loaded() const { return module_ != nullptr; }
    FARPROC ByName(const char* name) const { return GetProcAddress(module_, name); }
    FARPROC ByOrdinal(int ordinal) const {
        // MAKEINTRESOURCEA puts the ordinal in the low word of the name pointer, which
        // GetProcAddress takes as a lookup by ordinal.
        return GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
    }

  private:
    HMODULE module_;
};

TEST(VendorDllTest, LoadWithoutAnyMinGWRuntimeDll) {
    for (const char* name : {"HCNetSDK.dll", "dhnetsdk.dll", "NVSSDK.dll", "NetSDK.dll"}) {
        Library library(name);
        EXPECT_TRUE(library.loaded()) << name << ": error " << GetLastError();
    }
    // GetModuleHandleA returns null for a module that is not loaded in the process, so each
    // runtime DLL must be absent.
    for (const char* runtime : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}) {
        EXPECT_EQ(GetModuleHandleA(runtime), nullptr) << runtime;
    }
}

TEST(VendorDllTest, OrdinalsBindTheDocumentedCalls) {
    const struct {
        const char* dll;
        std::vector<Binding> bindings;
    } libraries[] = {
        {"dhnetsdk.dll",
         {{1, "DhNet_Init"},
          {2, "DhNet_Cleanup"},
          {5, "DhNet_Login"},
          {6, "DhNet_Logout"},
          {11, "DhNet_StartRealPlay"},
          {21, "DhNet_CapturePicture"},
          {33, "DhNet_StopDownload"},
          {54, "DhNet_SetDeviceTime"},
          {75, "DhNet_DownloadByTime"}}},
        {"NetSDK.dll",
         {{1, "_ZN12NetSdkClient10InitializeEii"},
          {5, "_ZN12NetSdkClient5LoginEPKciS1_S1_P16NetSdkDeviceInfoPii"},
          {7, "_ZN12NetSdkClient6LogoutEi"},
          {15, "_ZN12NetSdkClient13StartRealPlayEiPK17NetSdkPlayRequest"},
          {66, "_ZN12NetSdkClient14CapturePictureEiPKc"}}},
    };
    for (const auto& [dll, bindings] : libraries) {
        Library library(dll);
        ASSERT_TRUE(library.loaded()) << dll;
        for (const Binding& b : bindings) {
            const FARPROC byName = library.ByName(b.name);
            EXPECT_NE(byName, nullptr) << dll << " " << b.name;
            // The ordinal and the name must resolve to the same address. A null lookup by name
            // would make a null lookup by ordinal pass too, which is why the check above comes
            // first.
            EXPECT_EQ(library.ByOrdinal(b.ordinal), byName) << dll << " ordinal " << b.ordinal;
        }
        // Ordinal 3 is in neither table, so each DLL must leave it unbound rather than resolve it
        // to some other call.
        EXPECT_EQ(library.ByOrdinal(3), nullptr) << dll << ": no call at ordinal 3";
    }
}

}  // namespace
}  // namespace kestrel::test
