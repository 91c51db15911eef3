// The application data folder: the user's own folder, then "Library/Application Support", then the bundle
// identifier. Computed on every call and never created here; absent when the user's folder is unknown.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zv::app {

// Where the user's own folder comes from: the environment first, then the user database.
struct HomeSources {
  std::function<std::optional<std::string>()> environment;
  std::function<std::optional<std::string>()> user_database;
};

// HOME, and the folder the user database records for the current user id.
HomeSources system_home_sources();

std::optional<std::filesystem::path> app_data_dir(const HomeSources& sources);

}  // namespace zv::app
