// Feeds arbitrary bytes to the package tools' reader as pkgutil and spctl read a package file: nothing may
// crash, hang or grow without bound. Inputs starting with 'T' are a table of contents (up to the first NUL)
// and a heap: the harness compresses the table and writes the header and the table checksum itself, so
// that mutations reach the table's parser, the member checks and the payload reader instead of stopping
// at the checksum.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkgtools/package_writer.h"
#include "pkgtools/tools.h"
#include "pkgtools/xar.h"
#include "tests/fuzz/seeds.h"

namespace {

std::string be(std::uint64_t v, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

std::string framed(std::string_view input) {
  const std::size_t nul = input.find('\0');
  const std::string_view toc = input.substr(0, nul);
  const std::string_view heap = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
  uLongf clen = compressBound(static_cast<uLong>(toc.size()));
  std::string ctoc(clen, '\0');
  compress2(reinterpret_cast<Bytef*>(ctoc.data()), &clen, reinterpret_cast<const Bytef*>(toc.data()),
            static_cast<uLong>(toc.size()), 1);
  ctoc.resize(clen);
  unsigned char sha1[20];
  unsigned int n = 0;
  EVP_Digest(ctoc.data(), ctoc.size(), sha1, &n, EVP_sha1(), nullptr);
  return "xar!" + be(28, 2) + be(1, 2) + be(ctoc.size(), 8) + be(toc.size(), 8) + be(1, 4) + ctoc +
         std::string(reinterpret_cast<char*>(sha1), 20) + std::string(heap);
}

int package_fd() {
  static int fd = memfd_create("package", MFD_CLOEXEC);
  return fd;
}

// An unsigned package with a small payload, whole and as the harness's table-and-heap form; and a table
// with as many members as fit, nested as deep as the reader goes.
zv::fuzz::Seeds make_seeds() {
  zv::pkg::PackageSpec spec;
  spec.info.identifier = "com.zevaudio.pkg.fuzz";
  spec.info.version = "1.0.0";
  spec.info.bundles.push_back({"./Library/Audio/Plug-Ins/VST3/F.vst3", "com.zevaudio.f", "1.0.0"});
  spec.payload = {
      {".", zv::pkg::EntryType::Directory, 0755},
      {"./Library/Audio/Plug-Ins/VST3/F.vst3", zv::pkg::EntryType::Directory, 0755},
      {"./Library/Audio/Plug-Ins/VST3/F.vst3/Contents/Info.plist", zv::pkg::EntryType::File, 0644, "<plist/>"},
      {"./Library/Audio/Plug-Ins/VST3/F.vst3/link", zv::pkg::EntryType::Symlink, 0777, "", {}, "Contents"}};
  const char* dir = std::getenv("ZV_FUZZ_MAKE_SEEDS");
  const std::string path = std::string(dir) + "/package.tmp";
  if (!zv::pkg::write_package(spec, std::nullopt, path)) std::exit(1);
  auto file = zv::pkg::File::open(path);
  if (!file) std::exit(1);
  auto whole = file->read_at(0, static_cast<std::size_t>(file->size()));
  auto archive = zv::pkg::read_archive(*file);
  if (!whole || !archive) std::exit(1);
  std::remove(path.c_str());
  const std::string heap = whole->substr(static_cast<std::size_t>(archive->heap_start));
  return {{"unsigned.pkg", *whole},
          {"table-and-heap", "T" + archive->toc_xml + std::string(1, '\0') + heap},
          {"deep-table", "T<xar><toc>" + zv::fuzz::nested(40, "<file><name>a</name><type>directory</type>", "</file>") +
                             "</toc></xar>"}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::write_seeds_if_asked(make_seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string bytes = !input.empty() && input.front() == 'T' ? framed(input.substr(1)) : std::string(input);
  const int fd = package_fd();
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  zv::pkg::ToolContext ctx;
  ctx.root = "/nonexistent/zev-vand-fuzz-root";
  const std::vector<std::string> check = {"--check-signature", path};
  const std::vector<std::string> files = {"--payload-files", path};
  const std::vector<std::string> assess = {"-a", "-vv", "-t", "install", path};
  (void)zv::pkg::pkgutil(check, ctx);
  (void)zv::pkg::pkgutil(files, ctx);
  (void)zv::pkg::spctl(assess, ctx);
  return 0;
}
