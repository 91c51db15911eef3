#include <memory>
#include <string>
#include <vector>

#include "app/run_app.h"
#include "catalogue/bundle_version.h"
#include "platform/codesign/codesign.h"
#include "platform/registration/registration.h"

int main(int argc, char** argv) {
  // Built with the hardened runtime: the privileged helper serves only a process that did this.
  zv::codesign::harden_process();
  zv::app::standard_process_start();
  zv::app::StartOptions options;
  options.args.assign(argv, argv + argc);
  // The version is the bundle's, as the system and the helper read it: after an update that replaced the
  // bundle the program started from, the restarted program is the release the update installed.
  if (const auto bundle = zv::registration::running_bundle()) {
    if (auto v = zv::catalogue::read_bundle_version(bundle->string())) {
      auto installs = std::make_shared<zv::install::InstallEnv>();
      installs->running_version = std::move(*v);
      options.handle.installs = std::move(installs);
    }
  }
  zv::app::run_app(std::move(options));
}
