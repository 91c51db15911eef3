#include <sys/stat.h>

#include "helper/helper_main.h"

int main(int argc, char** argv) {
  // Whoever starts the helper chooses its umask; a folder or file it makes as root (the staging folders, what
  // the installer it runs extracts) must never be writable by other users, whatever that was.
  ::umask(022);
  return zv::helper::helper_main(argc, argv);
}
