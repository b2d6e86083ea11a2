// Build-time tool: turns every file of the front-end output folder into one Brotli-compressed
// entry of a static, perfectly hashed table, and lists the SHA-256 hash source of every script.
//
//   embed_assets <output folder of the page build> <generated .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shell/asset_table.h"

namespace fs = std::filesystem;
using sarovel::shell::asset_hash;

namespace {

struct Entry {
  std::string key;
  std::string raw;
  std::string packed;
  bool script = false;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string compress(const std::string& raw) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
  if (cap == 0) cap = raw.size() + 1024;
  std::string out(cap, '\0');
  std::size_t n = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(n);
  return out;
}

std::string sha256_source(const std::string& raw) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int len = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(len)) +
         "'";
}

bool is_script(const std::string& key) {
  auto ends = [&](std::string_view s) {
    return key.size() >= s.size() && key.compare(key.size() - s.size(), s.size(), s) == 0;
  };
  return ends(".js") || ends(".mjs");
}

// Hash-and-displace: buckets, largest first, each get the smallest seed that sends all their keys
// to free slots.
void build_perfect_hash(const std::vector<Entry>& entries, std::vector<int>& slot_of,
                        std::vector<uint32_t>& disp) {
  const std::size_t n = entries.size();
  const std::size_t buckets = std::max<std::size_t>(1, (n + 3) / 4);
  disp.assign(buckets, 0);
  slot_of.assign(n, -1);
  std::vector<std::vector<int>> members(buckets);
  for (std::size_t i = 0; i < n; ++i)
    members[asset_hash(entries[i].key, 0) % buckets].push_back(static_cast<int>(i));
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return members[a].size() > members[b].size();
  });
  std::vector<bool> used(n, false);
  for (std::size_t b : order) {
    if (members[b].empty()) continue;
    for (uint32_t seed = 1;; ++seed) {
      if (seed == 0) throw std::runtime_error("no perfect hash found");
      std::vector<std::size_t> slots;
      bool fits = true;
      for (int i : members[b]) {
        std::size_t s = asset_hash(entries[static_cast<std::size_t>(i)].key, seed) % n;
        if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          fits = false;
          break;
        }
        slots.push_back(s);
      }
      if (!fits) continue;
      disp[b] = seed;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        used[slots[k]] = true;
        slot_of[static_cast<std::size_t>(members[b][k])] = static_cast<int>(slots[k]);
      }
      break;
    }
  }
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <page build folder> <generated .cpp>\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const fs::path out_path = argv[2];
    if (!fs::is_regular_file(root / "index.html"))
      throw std::runtime_error((root / "index.html").string() +
                               " is missing: build the page first (npm run build in ui/)");

    std::vector<Entry> entries;
    for (const auto& de : fs::recursive_directory_iterator(root)) {
      if (!de.is_regular_file()) continue;
      Entry e;
      e.key = "/" + fs::relative(de.path(), root).generic_string();
      e.raw = read_file(de.path());
      e.packed = compress(e.raw);
      e.script = is_script(e.key);
      entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::vector<int> slot_of;
    std::vector<uint32_t> disp;
    build_perfect_hash(entries, slot_of, disp);

    std::ostringstream o;
    o << "// Generated by tools/embed_assets from the page build. Do not edit.\n"
      << "#include \"shell/asset_table.h\"\n\nnamespace sarovel::shell::generated {\nnamespace {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      o << "alignas(16) const unsigned char kBody" << i << "[] = {";
      const std::string& p = entries[i].packed;
      for (std::size_t k = 0; k < p.size(); ++k) {
        if (k % 24 == 0) o << "\n";
        o << static_cast<unsigned>(static_cast<unsigned char>(p[k])) << ",";
      }
      if (p.empty()) o << "0";
      o << "\n};\n";
    }
    o << "}  // namespace\n\n";
    std::vector<std::size_t> by_slot(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
      by_slot[static_cast<std::size_t>(slot_of[i])] = i;
    o << "const Asset kAssets[] = {\n";
    for (std::size_t s = 0; s < entries.size(); ++s) {
      const Entry& e = entries[by_slot[s]];
      o << "  {" << cpp_string(e.key) << ", kBody" << by_slot[s] << ", " << e.packed.size() << ", "
        << e.raw.size() << ", " << (e.script ? "true" : "false") << "},\n";
    }
    o << "};\nconst std::size_t kAssetCount = " << entries.size() << ";\n\n";
    o << "const std::uint32_t kDisplacements[] = {";
    for (std::size_t b = 0; b < disp.size(); ++b)
      o << (b % 16 == 0 ? "\n  " : " ") << disp[b] << "u,";
    o << "\n};\nconst std::size_t kBucketCount = " << disp.size() << ";\n\n";
    std::size_t scripts = 0;
    o << "const std::string_view kScriptHashes[] = {\n";
    for (const Entry& e : entries)
      if (e.script) {
        o << "  " << cpp_string(sha256_source(e.raw)) << ",  // " << e.key << "\n";
        ++scripts;
      }
    if (scripts == 0) o << "  {},\n";
    o << "};\nconst std::size_t kScriptHashCount = " << scripts
      << ";\n\n}  // namespace sarovel::shell::generated\n";

    const std::string text = o.str();
    fs::create_directories(out_path.parent_path());
    const fs::path tmp = out_path.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, out_path);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
}
