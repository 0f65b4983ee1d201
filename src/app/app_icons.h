// The program's picture (icons/brindlesync.svg, compiled in) for the window and the tray, and
// the tray's variants: a run is active, the last run failed, syncing is paused. Main thread only (GUI objects).
#pragma once

#include <QIcon>

namespace bsync {

enum class IconState { Idle, Running, Failed, Paused };

// The plain picture: window icons.
QIcon AppIcon();
// The picture with a badge for the state: the tray icon.
QIcon StatusIcon(IconState state);

}  // namespace bsync
