#include <elf.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstring>
#include <optional>

#include <zv/build_settings.h>

#include "helper/request.h"
#include "platform/ipc/helper_keys.h"
#include "tests/support/temp_dir.h"

namespace zv::helper {
namespace {

// The bytes of the section `name` in the ELF file `path`.
std::optional<std::string> elf_section(const std::string& path, std::string_view name) {
  const std::string file = test_support::read_file(path);
  if (file.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  auto header = [&](std::size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  const Elf64_Shdr names = header(eh.e_shstrndx);
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = header(i);
    if (std::string_view(file.data() + names.sh_offset + sh.sh_name) == name) {
      return file.substr(sh.sh_offset, sh.sh_size);
    }
  }
  return std::nullopt;
}

struct Plist {
  plist_t root = nullptr;
  explicit Plist(const std::string& xml) {
    plist_from_memory(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  }
  ~Plist() { plist_free(root); }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(root, it, &key, &value);
      if (key == nullptr) break;
      out.emplace_back(key);
      std::free(key);
    }
    std::free(it);
    return out;
  }
  static std::string text(plist_t node) {
    char* s = nullptr;
    plist_get_string_val(node, &s);
    std::string out = s != nullptr ? s : "";
    std::free(s);
    return out;
  }
};

TEST(EmbeddedPlists, InfoAndLaunchdListsReadBackFromTheExecutable) {
  ipc::Dictionary hello;
  hello.set_string(ipc::helper::key::op, ipc::helper::op::hello);
  const auto info = elf_section(ZV_HELPER_BIN, "__TEXT,__info_plist");
  const auto launchd = elf_section(ZV_HELPER_BIN, "__TEXT,__launchd_plist");
  ASSERT_TRUE(info);
  ASSERT_TRUE(launchd);
  EXPECT_TRUE(info->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
  EXPECT_NE(info->find("<plist version=\"1.0\">"), std::string::npos);

  const Plist i(*info);
  ASSERT_EQ(plist_get_node_type(i.root), PLIST_DICT);
  EXPECT_EQ(i.keys(), (std::vector<std::string>{"CFBundleIdentifier", "CFBundleName", "CFBundleVersion",
                                                "CFBundleShortVersionString", "CFBundleInfoDictionaryVersion",
                                                "SMAuthorizedClients"}));
  EXPECT_EQ(Plist::text(plist_dict_get_item(i.root, "CFBundleIdentifier")), "com.zevaudio.vand.helper");
  EXPECT_EQ(Plist::text(plist_dict_get_item(i.root, "CFBundleName")), "ZEV VAND Helper");
  EXPECT_EQ(Plist::text(plist_dict_get_item(i.root, "CFBundleVersion")), build::app_version);
  EXPECT_EQ(Plist::text(plist_dict_get_item(i.root, "CFBundleShortVersionString")), build::app_version);
  // What "hello" answers is the version the executable carries, not a text of its own.
  EXPECT_EQ(run_request(system_world(), "", hello, open_source_as_self).message,
            "helper " + Plist::text(plist_dict_get_item(i.root, "CFBundleVersion")));
  EXPECT_EQ(Plist::text(plist_dict_get_item(i.root, "CFBundleInfoDictionaryVersion")), "6.0");
  plist_t clients = plist_dict_get_item(i.root, "SMAuthorizedClients");
  ASSERT_EQ(plist_get_node_type(clients), PLIST_ARRAY);
  ASSERT_EQ(plist_array_get_size(clients), 1u);
  // The very text the helper checks its callers against.
  EXPECT_EQ(Plist::text(plist_array_get_item(clients, 0)), build::helper_client_requirement);

  const Plist l(*launchd);
  ASSERT_EQ(plist_get_node_type(l.root), PLIST_DICT);
  EXPECT_EQ(l.keys(), (std::vector<std::string>{"Label", "MachServices"}));
  EXPECT_EQ(Plist::text(plist_dict_get_item(l.root, "Label")), "com.zevaudio.vand.helper");
  plist_t services = plist_dict_get_item(l.root, "MachServices");
  ASSERT_EQ(plist_get_node_type(services), PLIST_DICT);
  ASSERT_EQ(plist_dict_get_size(services), 1u);
  plist_t on = plist_dict_get_item(services, "com.zevaudio.vand.helper");
  ASSERT_EQ(plist_get_node_type(on), PLIST_BOOLEAN);
  std::uint8_t value = 0;
  plist_get_bool_val(on, &value);
  EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace zv::helper
