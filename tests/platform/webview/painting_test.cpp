// How the web processes paint, chosen from the machine's EGL devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webview/gtk/painting.h"

namespace zv::webview::gtk {
namespace {

TEST(Painting, WithTheCpuOnlyWhenEveryDeviceIsMesasSoftwareOne) {
  const std::string software = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    std::vector<std::string> devices;
    bool cpu;
  };
  const Case cases[] = {
      {{software}, true},  // no GPU, as on a virtual machine
      {{software, software}, true},
      {{gpu}, false},
      {{gpu, software}, false},
      {{}, false},  // Mesa lists its software device always: an empty list says nothing
      {{""}, false},
      {{"EGL_MESA_device_softwarex EGL_EXT_device_drm"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paint_with_cpu(c.devices), c.cpu) << ::testing::PrintToString(c.devices);
  }
}

}  // namespace
}  // namespace zv::webview::gtk
