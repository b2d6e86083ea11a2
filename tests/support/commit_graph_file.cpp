#include "support/commit_graph_file.h"

#include <git2.h>
#include <openssl/evp.h>

#include <filesystem>
#include <stdexcept>

namespace sarovel::test {

namespace {
constexpr const char* kFile = ".git/objects/info/commit-graph";
}

CommitGraphFile::CommitGraphFile(GitRepo& repo) : bytes(repo.read_file(kFile)), repo_(repo) {}

uint32_t CommitGraphFile::be32(size_t at) const {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

void CommitGraphFile::put_be32(size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (24 - 8 * i));
}

size_t CommitGraphFile::chunk(std::string_view id) const {
  const unsigned count = static_cast<unsigned char>(bytes.at(6));
  for (unsigned i = 0; i < count; ++i) {
    const size_t e = 8 + i * 12;
    if (bytes.compare(e, 4, id) == 0) return (size_t(be32(e + 4)) << 32) | be32(e + 8);
  }
  return 0;
}

uint32_t CommitGraphFile::commits() const { return be32(chunk("OIDF") + 255 * 4); }

uint32_t CommitGraphFile::position(const std::string& hex) const {
  git_oid o;
  git_oid_fromstr(&o, hex.c_str());
  const size_t oidl = chunk("OIDL");
  for (uint32_t i = 0, n = commits(); i < n; ++i)
    if (bytes.compare(oidl + i * 20, 20, reinterpret_cast<const char*>(o.id), 20) == 0) return i;
  throw std::runtime_error("commit " + hex + " is not in the commit-graph file");
}

void CommitGraphFile::save() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size() - 20, sum, &len, EVP_sha1(), nullptr);
  bytes.replace(bytes.size() - 20, 20, reinterpret_cast<const char*>(sum), 20);
  std::filesystem::permissions(repo_.path() / kFile, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  repo_.write_file(kFile, bytes);
}

}  // namespace sarovel::test
