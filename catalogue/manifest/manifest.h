// The signed product manifest as the program holds it once read: every install decision rests on these
// records. Maps are std::map over std::string, so every walk goes in the byte order of the keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::manifest {

// Language code -> note text.
using Notes = std::map<std::string, std::string>;

struct FileEntry {
  std::string format;  // "au", "vst3", "clap", "aax" or "app"
  std::string name;    // the installed bundle's file name, one path component
};

struct Package {
  std::string route;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::vector<FileEntry> files;
  std::vector<std::string> components;
  std::optional<std::string> kind;  // Windows installer kind; absent in a macOS package
};

struct Asset {
  std::string route;
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct Previous {
  std::string version;
  Package mac;
  Package win;
};

struct Product {
  std::string name;
  std::string version;
  std::optional<std::string> released;
  Notes notes;
  std::string access;  // "owner" or "public"
  Package mac;
  Package win;
  std::optional<Previous> previous;
  std::optional<Asset> manual;
};

struct VandEntry {
  std::string version;
  std::optional<std::string> released;
  Notes notes;
  Asset mac;
  Asset win;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::uint64_t seq = 0;
  std::string generated;
  std::string expires;
  std::map<std::string, Product> products;  // product id -> product
  std::optional<VandEntry> vand;
};

// A manifest that passed verification, with the body bytes and the signature text exactly as received:
// those bytes, not a re-serialisation, are what later checks and the helper verify again.
struct VerifiedList {
  Manifest manifest;
  std::string body;
  std::string sig;
  bool stale = false;
};

}  // namespace zv::manifest
