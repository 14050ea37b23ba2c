// Entry point of the editor. The main window and the views are not built
// yet, so the program reports that and ends.
#include <cstdio>

int main() {
  std::printf(
      "Velmo: the core library, media pipeline and item model are built; "
      "the editor window is not there yet.\n");
  return 0;
}
