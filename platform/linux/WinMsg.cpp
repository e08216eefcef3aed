#include "platform/WinMsg.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Window {
    kwin_handler handler;
    void* context;
    int activeCalls = 0;  // handler calls running now; guarded by Registry::mutex
};

struct Registry {
    std::mutex mutex;
    std::condition_variable callEnded;                    // signalled when activeCalls drops
    std::map<uint32_t, std::shared_ptr<Window>> windows;  // guarded by mutex
    uint32_t nextId = 1;                                  // guarded by mutex; 0 is never an id
};

// Never destroyed: a library thread that posts while the process exits must not find a
// destroyed registry.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

// Windows whose handlers the current thread is inside (innermost last), so that unregistering
// from within a handler does not wait for that very call.
thread_local std::vector<uint32_t> tInsideHandlers;

}  // namespace

extern "C" {

uint32_t kwin_register_window(kwin_handler handler, void* context) {
    if (handler == nullptr) return 0;
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    uint32_t id = r.nextId++;
    if (r.nextId == 0) r.nextId = 1;  // after 4 billion windows; ids in use are skipped below
    while (r.windows.count(id) != 0 || id == 0) id = r.nextId++;
    r.windows[id] = std::make_shared<Window>(Window{handler, context});
    return id;
}

int kwin_unregister_window(uint32_t window) {
    Registry& r = TheRegistry();
    std::unique_lock lock(r.mutex);
    auto it = r.windows.find(window);
    if (it == r.windows.end()) return 0;
    std::shared_ptr<Window> w = it->second;
    r.windows.erase(it);
    const int ownCalls =
        static_cast<int>(std::count(tInsideHandlers.begin(), tInsideHandlers.end(), window));
    r.callEnded.wait(lock, [&] { return w->activeCalls <= ownCalls; });
    return 1;
}

int kwin_post_message(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    Registry& r = TheRegistry();
    std::shared_ptr<Window> w;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(window);
        if (it == r.windows.end()) return 0;
        w = it->second;
        ++w->activeCalls;
    }
    tInsideHandlers.push_back(window);
    w->handler(w->context, window, message, wparam, lparam);
    tInsideHandlers.pop_back();
    {
        std::lock_guard lock(r.mutex);
        --w->activeCalls;
    }
    r.callEnded.notify_all();
    return 1;
}

int kwin_window_exists(uint32_t window) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.windows.count(window) != 0 ? 1 : 0;
}

}  // extern "C"
