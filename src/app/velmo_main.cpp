// Entry point of the editor: single instance per desktop, an optional view
// module, otherwise the built-in editor window.
#include "app/AppEntry.h"
#include "app/ViewMain.h"

int main(int argc, char** argv) {
  // The program opens on the start page.
  CViewMain::startPopups = true;
  return VelmoMain(argc, argv);
}
