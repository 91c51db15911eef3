// Saves, reads back and removes one keychain item, as the application's sign-in does, in a process started
// like the application: setgid, so in secure mode for its whole life. Prints "secure=S saved=V detail=D",
// where S is the kernel's secure-mode flag, V is 1 when the item was saved and read back, and D the store's
// words on a failure.
//   zv-keychain-probe SERVICE
#include <sys/auxv.h>

#include <cstdio>
#include <string>

#include "platform/keychain/keychain.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zv-keychain-probe SERVICE\n", stderr);
    return 64;
  }
  const zv::keychain::Entry entry{argv[1], "sign-in"};
  auto store = zv::keychain::secret_service(std::chrono::seconds(5));
  bool saved = false;
  std::string detail;
  if (auto written = store->write(entry, "probe-token"); !written) {
    detail = written.error().detail;
  } else {
    auto read = store->read(entry);
    saved = read && read->value_or("") == "probe-token";
    (void)store->remove(entry);
  }
  std::printf("secure=%lu saved=%d detail=%s\n", ::getauxval(AT_SECURE), saved ? 1 : 0, detail.c_str());
  return 0;
}
