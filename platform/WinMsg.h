#pragma once

/*
 * Window messages between libraries and the agent: the stand-in of posting a message to a window
 * by its handle. A window here is a handler function with a context, registered under a 32-bit
 * window id. A library that was handed the id posts to it from any thread; the handler runs on
 * the posting thread and must hand the message to the thread that owns the window itself (the
 * agent's handler queues a call into its Qt window thread). Posting never waits for that thread.
 *
 * Thread-safe. Ids are never reused within a process, so a stale id cannot reach a new window.
 * Shared library kestrel_winmsg, so that the agent and the vendor libraries share one registry.
 *
 * On Windows (platform/win32/WinMsg.cpp) the window is a real message-only window of the thread
 * that registers it, its id the window handle (handles fit in 32 bits), and posting is
 * PostMessage: the handler runs later on the registering thread, from its message loop, never on
 * the posting thread; only messages of the application's range (WM_USER to 0xBFFF) can be
 * posted. A window is unregistered on its own thread (elsewhere the call fails), which drops the
 * messages still queued for it. The system keeps the registry, so the library is static there.
 * Handles carry a reuse counter; a stale id reaches a new window only after thousands of windows
 * have come and gone in the same slot.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KWIN_API __attribute__((visibility("default")))

/* Receives one message. Called on the posting thread; must not block for long. May post messages
 * and may unregister its own window. */
typedef void (*kwin_handler)(void* context, uint32_t window, uint32_t message, uintptr_t wparam,
                             intptr_t lparam);

/* Registers a window. Returns its id (never 0), or 0 when handler is null. */
KWIN_API uint32_t kwin_register_window(kwin_handler handler, void* context);

/* Removes the window: later posts to it fail. Waits until handler calls already running on other
 * threads have returned, so the context may be freed afterwards (a handler that unregisters its
 * own window does not wait for itself). Returns 1 when the window existed, else 0. */
KWIN_API int kwin_unregister_window(uint32_t window);

/* Posts a message: calls the window's handler. Returns 1 when the window exists (the handler has
 * been called), 0 when it does not. */
KWIN_API int kwin_post_message(uint32_t window, uint32_t message, uintptr_t wparam,
                               intptr_t lparam);

/* Whether the window id is registered. */
KWIN_API int kwin_window_exists(uint32_t window);

#ifdef __cplusplus
}  // extern "C"
#endif
