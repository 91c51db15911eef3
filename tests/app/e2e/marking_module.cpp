// A library that leaves a mark beside itself when it is loaded: it stands for a user's code that GTK is told
// to load into the application.
#include <dlfcn.h>

#include <fstream>
#include <string>

namespace {

__attribute__((constructor)) void leave_mark() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&leave_mark), &info) != 0 && info.dli_fname != nullptr) {
    std::ofstream(std::string(info.dli_fname) + ".ran") << "loaded\n";
  }
}

}  // namespace

extern "C" void gtk_module_init(int*, char***) {}
