#pragma once

struct GLFWwindow;

// Shows the editor's window when it is hidden. GLFW's own show waits for the
// window to become visible, and that wait never ends when the window was
// destroyed from outside in the meantime: no visibility event comes, and any
// other queued event keeps the wait from timing out. This one maps the window
// and waits a bounded time, and does nothing for a window that is gone.
void ShowEditorWindow(GLFWwindow* window);
