# The window side of the Win32 seam, with real windows under Wine on a private X server.
kestrel_add_test(desktop_window_thread_test XVFB
    SOURCES DesktopWindowThreadTest.cpp
    LIBS kestrel_platform_window)
kestrel_add_test(desktop_prompts_test XVFB
    SOURCES DesktopPromptsTest.cpp
    LIBS kestrel_platform_window)
kestrel_add_test(win32_hot_keys_test XVFB
    SOURCES GlobalHotKeysTest.cpp
    LIBS kestrel_platform_window)
kestrel_add_test(win32_winmsg_test XVFB
    SOURCES WinMsgTest.cpp
    LIBS kestrel_winmsg kestrel_platform_window)
kestrel_add_test(win32_copydata_host_link_test XVFB
    SOURCES CopyDataHostLinkTest.cpp
    LIBS kestrel_hostlink)

# A small host program for the round trip: the window "THIRD_AGENT_HEART" and WM_COPYDATA to the
# agent's window.
add_executable(kestrel-test-host TestHostProgram.cpp)
set_target_properties(kestrel-test-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
target_link_libraries(kestrel-test-host PRIVATE kestrel_hostlink)
# The results are made by the agent's result reporting, in the server client, which is built
# when the cross-built dependencies are there.
if(TARGET kestrel_server)
    kestrel_add_test(win32_host_round_trip_test XVFB
        SOURCES HostRoundTripTest.cpp
        LIBS kestrel_server kestrel_pipeline kestrel_hostlink)
    add_dependencies(win32_host_round_trip_test kestrel-test-host)
    # Windows are found by title across every program of the Wine prefix: tests that open the
    # agent's or the host's window must not run at the same time.
    set_tests_properties(win32_host_round_trip_test PROPERTIES
        RESOURCE_LOCK kestrel_host_link_windows)
endif()

# host-sim.exe, the stand-in host program, against a stand-in agent window of the test's own.
kestrel_add_test(win32_host_sim_test XVFB
    SOURCES HostSimTest.cpp
    LIBS kestrel_hostlink kestrel_pipeline_test_support)
add_dependencies(win32_host_sim_test host-sim)
set_tests_properties(win32_host_sim_test PROPERTIES RESOURCE_LOCK kestrel_host_link_windows)
