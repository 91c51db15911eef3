// Hands an address to the desktop's opener (xdg-open here, "/usr/bin/open" on the maker's platform). The
// opener shares our standard streams and is waited for; whether it liked the address is its own business.
#pragma once

#include <filesystem>
#include <string>

namespace zv::catalogue {

// False only when the tool could not be started or waited for; its exit status is not looked at.
bool open_with_tool(const std::filesystem::path& tool, const std::string& address);

}  // namespace zv::catalogue
