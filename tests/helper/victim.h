// What an attacker on the helper is after: a signed list and a plug-in bundle installed under the helper's
// root, which an "uninstall" through the helper would remove.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devsite/manifest_builder.h"
#include "tests/helper/support.h"

namespace zv::helper::testing {

struct Victim {
  explicit Victim(const HelperProcess& helper) : bundle(helper.root() / "Library/Audio/Plug-Ins/VST3/ZEV Comp.vst3") {
    ::chmod(files.path().c_str(), 0755);
    devsite::ManifestBuilder b;
    b.product("zev-comp").mac.files = {{"vst3", "ZEV Comp.vst3"}};
    const std::string body = b.to_json();
    test_support::write_file(files / "list", body);
    test_support::write_file(files / "sig", devsite::signature_text(body));
    std::filesystem::create_directories(bundle / "Contents");
  }
  // The request that removes the bundle, sent by `program` (a caller built like the application).
  std::vector<std::string> uninstall_args(const std::string& program, const HelperProcess& helper) const {
    return {program,
            "--socket",
            helper.socket().string(),
            "--op",
            "uninstall",
            "--list",
            (files / "list").string(),
            "--sig",
            (files / "sig").string(),
            "--id",
            "zev-comp"};
  }
  test_support::TempDir files{"victim"};
  std::filesystem::path bundle;
};

}  // namespace zv::helper::testing
