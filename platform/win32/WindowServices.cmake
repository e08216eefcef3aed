# The window side of the desktop on Windows: a window found by its title, the window thread
# (posted work, window timers), message boxes, hot keys; the host link as WM_COPYDATA; the window
# messages of the vendor libraries as PostMessage.
add_library(kestrel_platform_window STATIC
    ${CMAKE_SOURCE_DIR}/platform/UnattendedPrompts.cpp
    Win32HotKeys.cpp
    Win32UserPrompts.cpp
    Win32Window.cpp
    Win32WindowThread.cpp
)
target_link_libraries(kestrel_platform_window PUBLIC kestrel_platform user32)

add_library(kestrel_hostlink STATIC CopyDataHostLink.cpp CopyDataReceiver.cpp)
target_link_libraries(kestrel_hostlink PUBLIC kestrel_platform_window)

# The system keeps the windows, so each module may hold its own copy: a static library.
add_library(kestrel_winmsg STATIC WinMsg.cpp)
target_link_libraries(kestrel_winmsg PUBLIC user32)
