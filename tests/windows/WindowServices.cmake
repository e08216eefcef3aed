# The window side of the Win32 seam, with real windows under Wine on a private X server.
kestrel_add_test(win32_window_thread_test XVFB
    SOURCES Win32WindowThreadTest.cpp
    LIBS kestrel_platform_window)
kestrel_add_test(win32_user_prompts_test XVFB
    SOURCES Win32UserPromptsTest.cpp
    LIBS kestrel_platform_window)
kestrel_add_test(win32_hot_keys_test XVFB
    SOURCES Win32HotKeysTest.cpp
    LIBS kestrel_platform_window)
kestrel_add_test(win32_winmsg_test XVFB
    SOURCES WinMsgTest.cpp
    LIBS kestrel_winmsg kestrel_platform_window)
kestrel_add_test(win32_copydata_host_link_test XVFB
    SOURCES CopyDataHostLinkTest.cpp
    LIBS kestrel_hostlink)
