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
#include <cstdlib>
#include <string>
#include <vector>

#include "pkgtools/tools.h"
#include "pkgtools/xar.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string bytes = !input.empty() && input.front() == 'T' ? framed(input.substr(1)) : std::string(input);
  const int fd = package_fd();
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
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
