/*
 * Grabs Ctrl+Alt+P and Ctrl+Alt+F1 on the X11 root window through xcb and turns their presses into
 * GlobalHotKeys::activated with the id given at registration. The Backend installs itself as a
 * native event filter only when Qt runs on xcb with both a display and a connection; otherwise
 * installed_ stays false and every Register fails. Each registration grabs four lock-key variants
 * of the key. Destroying the backend removes the filter and ungrabs every recorded key.
 */
#include "platform/linux/GlobalHotKeys.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <vector>

// Xlib's macros (Status, None, ...) break Qt's headers, so it comes after them.
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// clang-format on

namespace kestrel {

// The X11 key grabs and the native event filter that turns key presses into activated().
class GlobalHotKeys::Backend : public QAbstractNativeEventFilter {
  public:
    explicit Backend(GlobalHotKeys* owner) : owner_(owner) {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr) return;
        display_ = x11->display();
        connection_ = x11->connection();
        if (display_ == nullptr || connection_ == nullptr) return;
        root_ = DefaultRootWindow(display_);
        qApp->installNativeEventFilter(this);
        installed_ = true;
    }

    ~Backend() override {
        if (!installed_) return;
        qApp->removeNativeEventFilter(this);
        for (const Grab& grab : grabs_) Ungrab(grab.keycode);
        xcb_flush(connection_);
    }

    bool Register(int id, Key key) {
        if (!installed_) return false;
        KeySym sym = key == Key::P ? XK_P : XK_F1;
        // Keycode 0 means the current keymap has no key for the keysym.
        xcb_keycode_t keycode = XKeysymToKeycode(display_, sym);
        if (keycode == 0) return false;
        // Grab every lock-key variant, or none: a partial grab would make the key work only
        // with NumLock in one state.
        for (uint16_t extra : kLockVariants) {
            // A checked request lets xcb_request_check wait for the server's verdict on each grab,
            // for example when another client already holds the key.
            xcb_void_cookie_t cookie = xcb_grab_key_checked(
                connection_, 1, static_cast<xcb_window_t>(root_), kModifiers | extra, keycode,
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                free(error);
                // Ungrab releases all four variants, including ones not yet grabbed, so a failure
                // leaves no variant held.
                Ungrab(keycode);
                xcb_flush(connection_);
                return false;
            }
        }
        grabs_.push_back({id, keycode});
        return true;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The high bit marks an event sent by another client; masking it off lets such presses
        // match too.
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        const uint16_t relevant =
            XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
        // Only Ctrl, Alt, Shift and Super are compared, so lock keys make no difference:
        // Control|Mod1|Lock matches, while Ctrl+Alt+Shift+P does not.
        if ((press->state & relevant) != kModifiers) return false;
        for (const Grab& grab : grabs_) {
            // When several ids share a key, the first grab with the pressed keycode wins.
            if (grab.keycode == press->detail) {
                emit owner_->activated(grab.id);
                // Returning true consumes the press, so Qt does not deliver it any further.
                return true;
            }
        }
        return false;
    }

  private:
    struct Grab {
        int id;
        xcb_keycode_t keycode;
    };
    static constexpr uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;  // Ctrl+Alt
    static constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                 XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

    // The ungrabs are neither checked nor flushed here; each caller flushes the connection
    // afterwards.
    void Ungrab(xcb_keycode_t keycode) {
        for (uint16_t extra : kLockVariants) {
            xcb_ungrab_key(connection_, keycode, static_cast<xcb_window_t>(root_),
                           kModifiers | extra);
        }
    }

    GlobalHotKeys* owner_;
    Display* display_ = nullptr;
    xcb_connection_t* connection_ = nullptr;
    Window root_ = 0;
    bool installed_ = false;
    std::vector<Grab> grabs_;
};

GlobalHotKeys::GlobalHotKeys(QObject* parent)
    : QObject(parent), backend_(std::make_unique<Backend>(this)) {}

GlobalHotKeys::~GlobalHotKeys() = default;

bool GlobalHotKeys::Register(int id, Key key) {
    return backend_->Register(id, key);
}

}  // namespace kestrel
