/*
 * Reduces a prefix to a sorted map of text entries, so that comparing two states needs only a map
 * comparison. TakeSnapshot first walks the directory tree, then parses each hive and hands its
 * root key to Walk, which descends recursively into the same map. Differences then looks up the
 * entries of each map in the other and asks the caller about each mismatch.
 */
#include "e2e/guarantee/PrefixSnapshot.h"

#include <fstream>
#include <sstream>

#include "platform/base/Text.h"
#include "platform/registry/Hive.h"
#include "support/Files.h"

namespace guarantee {

namespace fs = std::filesystem;
namespace detail = platform::registry::detail;

namespace {

// The arithmetic is unsigned and wraps at 64 bits. The size stands beside the hash, so contents of
// different length differ even if their hashes collide.
std::string Hash(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(h);
}

std::string Hex(const std::vector<platform::BYTE>& data) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto b : data) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// A key gets its own entry even without options or values, so an empty key left behind still shows
// up.
void Walk(const detail::Key& key, const std::string& path, Snapshot& out) {
  std::string options;
  for (const std::string& o : key.options) options += o + ";";
  out["K " + path] = options;
  // Four bytes 01 00 00 00 of type 4 become "4:01000000"; a change of type alone therefore counts
  // too.
  for (const detail::Value& v : key.values)
    out["V " + path + " [" + platform::text::Utf16ToUtf8(v.name) + "]"] = std::to_string(v.type) + ":" + Hex(v.data);
  for (const auto& sub : key.subkeys) Walk(*sub, path + "\\" + platform::text::Utf16ToUtf8(sub->name), out);
}

}  // namespace

Snapshot TakeSnapshot(const fs::path& prefixDir) {
  Snapshot out;
  for (auto it = fs::recursive_directory_iterator(prefixDir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), prefixDir);
    // Not following links keeps a link's target out of the snapshot; only where it points is
    // recorded.
    const fs::file_status st = it->symlink_status();
    // The hives at the top are compared by their contents below.
    if (it.depth() == 0 && fs::is_regular_file(st)) continue;
    std::string what;
    if (fs::is_symlink(st)) {
      what = "link to " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      what = "directory";
    } else {
      what = Hash(testsupport::ReadFile(it->path()));
    }
    out["F " + rel.string()] = what;
  }
  const struct {
    const char* file;
    const char* root;
  } hives[] = {{"system.reg", "HKLM"}, {"user.reg", "HKCU"}, {"userdef.reg", "HKU\\.Default"}};
  for (const auto& hive : hives) {
    const fs::path file = prefixDir / hive.file;
    // A missing hive adds no entries, so one created later shows up as added keys and values.
    if (!fs::exists(file)) continue;
    detail::Hive h = detail::ParseHive(testsupport::ReadFile(file), file);
    Walk(*h.root, hive.root, out);
  }
  return out;
}

std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after,
                                     const std::function<bool(const std::string& entry, char change)>& allowed) {
  std::vector<std::string> diffs;
  for (const auto& [entry, what] : before) {
    auto it = after.find(entry);
    if (it == after.end()) {
      if (!allowed(entry, '-')) diffs.push_back("- " + entry + " (" + what + ")");
    } else if (it->second != what) {
      if (!allowed(entry, '~')) diffs.push_back("~ " + entry + " (" + what + " -> " + it->second + ")");
    }
  }
  // Entries in both maps were compared above; only additions remain.
  for (const auto& [entry, what] : after)
    if (!before.count(entry) && !allowed(entry, '+')) diffs.push_back("+ " + entry + " (" + what + ")");
  return diffs;
}

}  // namespace guarantee
