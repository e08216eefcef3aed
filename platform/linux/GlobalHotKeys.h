#pragma once

#include <QObject>
#include <memory>

namespace kestrel {

// System-wide hot keys of the main window. On X11 (Qt platform "xcb") the keys are grabbed on
// the root window, with the NumLock and CapsLock variants; elsewhere (Wayland, offscreen) there
// is nothing to grab and Register reports failure, which the agent ignores, just as it ignores
// keys that another program already holds.
class GlobalHotKeys : public QObject {
    Q_OBJECT
  public:
    enum class Key { P, F1 };

    explicit GlobalHotKeys(QObject* parent = nullptr);
    ~GlobalHotKeys() override;

    // Ctrl+Alt+key under the agent's id. Returns whether the key is now grabbed.
    bool Register(int id, Key key);

  signals:
    void activated(int id);

  private:
    class Backend;
    std::unique_ptr<Backend> backend_;
};

}  // namespace kestrel
