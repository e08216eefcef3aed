# Cross-build for 64-bit Windows with Debian's MinGW-w64 (the -posix variant, whose runtime has
# std::thread and std::mutex), run under Wine. Used by the "windows" preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTREL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTREL_MINGW_PREFIX}-windres)

# The cross-built libraries (scripts/windows-deps.sh) and the compiler's own sysroot; programs
# such as pkg-config still come from the build machine.
if(DEFINED ENV{KESTREL_WINDOWS_DEPS} AND NOT "$ENV{KESTREL_WINDOWS_DEPS}" STREQUAL "")
    set(KESTREL_WINDOWS_DEPS "$ENV{KESTREL_WINDOWS_DEPS}")
else()
    set(KESTREL_WINDOWS_DEPS "$ENV{HOME}/.cache/kestrel/windows-deps")
endif()
set(CMAKE_FIND_ROOT_PATH ${KESTREL_WINDOWS_DEPS} /usr/${KESTREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${KESTREL_WINDOWS_DEPS}/lib/pkgconfig:${KESTREL_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# No MinGW runtime DLL beside the programs: the C and C++ runtimes and winpthreads go in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and try_run start Windows programs through Wine.
get_filename_component(KESTREL_TOOLCHAIN_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTREL_TOOLCHAIN_SOURCE_DIR}/scripts/wine-run.sh)
