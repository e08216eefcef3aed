#pragma once

namespace kestrel {

// What the update worker asks of the update window. Both calls post to the window's thread and
// return at once; the worker never waits for the window and never touches its controls.
class UpdateView {
  public:
    virtual ~UpdateView() = default;
    // The window shows the download-failure message once, then closes.
    virtual void PostDownloadFailed() = 0;
    // The window closes.
    virtual void PostClose() = 0;
};

}  // namespace kestrel
