#include <string>
#include <vector>

#include "app/run_app.h"
#include "platform/codesign/codesign.h"

int main(int argc, char** argv) {
  // Built with the hardened runtime: the privileged helper serves only a process that did this.
  zv::codesign::harden_process();
  zv::app::standard_process_start();
  zv::app::StartOptions options;
  options.args.assign(argv, argv + argc);
  zv::app::run_app(std::move(options));
}
