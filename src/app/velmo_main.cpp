// Entry point of the editor: single instance per desktop, an optional view
// module, otherwise the built-in editor window.
#include "app/AppEntry.h"

int main(int argc, char** argv) { return VelmoMain(argc, argv); }
