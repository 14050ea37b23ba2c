// Top-level windows of other programs on the X display named by $DISPLAY,
// found by title: the editor uses this to hand a second start over to the
// running editor, the updater to ask the running editor to close.
#pragma once

// True when a top-level window (or the client below a window manager's
// frame) carries the title as _NET_WM_NAME or WM_NAME. False without a
// display.
bool OsWindowExists(const char* title);
// Asks the window manager to activate the titled window
// (_NET_ACTIVE_WINDOW). True when such a window was found.
bool OsWindowActivate(const char* title);
// Sends the titled window a WM_DELETE_WINDOW client message, as a window
// manager does for its close button. True when such a window was found.
bool OsWindowClose(const char* title);
