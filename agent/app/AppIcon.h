#pragma once

#include <QIcon>

namespace kestrel {

// The agent's window icon (icon resource 128), drawn at the sizes the desktop asks for.
QIcon AppIcon();

}  // namespace kestrel
