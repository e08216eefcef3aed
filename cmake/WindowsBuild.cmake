# The Windows build, included by the top-level CMakeLists.txt when WIN32. The core libraries that
# need no window toolkit, over the Win32 platform seam (platform/win32), and their tests, which
# ctest runs under Wine through CMAKE_CROSSCOMPILING_EMULATOR. Libraries that need the
# cross-built dependencies (scripts/windows-deps.sh) join when those are found, so the build
# configures without them.
find_package(Threads REQUIRED)
find_package(PkgConfig)

include_directories(${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
# Unicode-neutral Win32 names are not used: every call names its A or W form. Windows 7 is the
# oldest system the sites run.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The cross-built dependencies. Static libcurl needs CURL_STATICLIB and the Windows socket and
# crypto libraries; static libsodium needs SODIUM_STATIC.
find_package(JPEG QUIET)
find_package(pugixml CONFIG QUIET)
set(KESTREL_WINDOWS_HAVE_DEPS OFF)
if(PkgConfig_FOUND)
    pkg_check_modules(CURL_WIN QUIET IMPORTED_TARGET libcurl)
    pkg_check_modules(SODIUM QUIET IMPORTED_TARGET libsodium)
endif()
if(CURL_WIN_FOUND AND NOT TARGET CURL::libcurl)
    add_library(CURL::libcurl INTERFACE IMPORTED)
    target_link_libraries(CURL::libcurl INTERFACE PkgConfig::CURL_WIN ws2_32 crypt32 bcrypt iphlpapi)
    target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
endif()
if(SODIUM_FOUND)
    target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
endif()
if(JPEG_FOUND AND pugixml_FOUND AND TARGET CURL::libcurl AND SODIUM_FOUND)
    set(KESTREL_WINDOWS_HAVE_DEPS ON)
else()
    message(STATUS "Windows dependencies not found under ${KESTREL_WINDOWS_DEPS} "
        "(scripts/windows-deps.sh): building the core without the server client")
endif()

add_subdirectory(platform)
add_subdirectory(sdk)  # the stand-in vendor libraries as DLLs
add_subdirectory(agent/log)
add_subdirectory(agent/config)
add_subdirectory(agent/pipeline)
if(KESTREL_WINDOWS_HAVE_DEPS)
    add_subdirectory(agent/server)
    add_subdirectory(agent/heartbeat)
    add_subdirectory(agent/device)
    add_subdirectory(agent/app)  # the agent's run without its window (kestrel_agent_run)
endif()

if(KESTREL_BUILD_TESTS)
    enable_testing()
    # Nothing prebuilt exists for Windows: googletest and googlemock from Debian's sources.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(KESTREL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest sources")
    add_subdirectory(${KESTREL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # (googletest's own build names its targets GTest::gtest and GTest::gmock as well.)
    add_subdirectory(tests)
endif()
