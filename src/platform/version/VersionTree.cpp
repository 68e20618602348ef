/*
 * Reads a version resource in place as a tree of nodes: it tells whether the bytes form such a
 * tree, finds a node by its path of keys, and visits the nodes in order. ParseNode checks and
 * decodes one node; Walk uses it to step through a parent's children and leaves the descent to its
 * callback. Nodes hold offsets from the start of the tree, so the bytes must still be there when a
 * value is read.
 */
#include "platform/version/VersionTree.h"

#include <algorithm>
#include <cstring>

#include "platform/base/Text.h"
#include "platform/version/Version.h"

namespace platform::version {
namespace {

constexpr std::size_t kHeaderBytes = 6;
constexpr int kMaxDepth = 16;  // real trees are four levels deep

// Rounds up to a multiple of four: 6 becomes 8, and 8 stays 8.
std::size_t Align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

WORD Get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// The callback's result decides whether the child's own children are walked. A damaged child ends
// its level, because without a valid length the next sibling cannot be found.
void Walk(const BYTE* tree, const VersionNode& parent, int depth,
          const std::function<bool(const VersionNode&, int)>& visit) {
  if (depth >= kMaxDepth) return;
  const std::size_t end = parent.offset + parent.length;
  std::size_t at = parent.childrenOffset;
  while (at + kHeaderBytes <= end) {
    VersionNode child;
    if (!ParseNode(tree, end, at, child)) return;
    if (visit(child, depth + 1)) Walk(tree, child, depth + 1, visit);
    at = Align4(at + child.length);
  }
}

}  // namespace

bool ParseNode(const BYTE* tree, std::size_t limit, std::size_t offset, VersionNode& node) {
  if (offset + kHeaderBytes > limit) return false;
  const std::size_t length = Get16(tree + offset);
  if (length < kHeaderBytes || offset + length > limit) return false;
  const std::size_t end = offset + length;
  const WORD valueLength = Get16(tree + offset + 2);
  const WORD type = Get16(tree + offset + 4);
  if (type > 1) return false;

  std::u16string key;
  std::size_t at = offset + kHeaderBytes;
  for (;;) {
    if (at + 2 > end) return false;  // no NUL inside the node
    char16_t c = static_cast<char16_t>(Get16(tree + at));
    at += 2;
    if (c == 0) break;
    key.push_back(c);
  }
  // Padding counts from the tree's start: in a root node an eleven-letter key ends at 6 + 24 = 30,
  // so its value starts at 32.
  std::size_t valueOffset = std::min(Align4(at), end);
  // A text length counts UTF-16 units, so 5 means 10 bytes; a binary 5 means 5.
  std::size_t valueBytes = type == 1 ? static_cast<std::size_t>(valueLength) * 2 : valueLength;
  if (valueOffset + valueBytes > end) {
    // Some linkers count text values in bytes, or pad wrongly; a text value is cut at the node's end, a
    // binary one that does not fit is damage.
    if (type != 1) return false;
    valueBytes = end - valueOffset;
  }
  // The output is written only from here on, so a failed parse leaves it untouched.
  node.offset = offset;
  node.length = length;
  node.type = type;
  node.key = text::Utf16ToUtf8(key);
  node.valueOffset = valueOffset;
  node.valueBytes = valueBytes;
  node.childrenOffset = std::min(Align4(valueOffset + valueBytes), end);
  return true;
}

bool IsVersionTree(const BYTE* tree, std::size_t size) {
  if (tree == nullptr || size < kHeaderBytes) return false;
  VersionNode root;
  if (!ParseNode(tree, size, 0, root)) return false;
  // The size test keeps the signature read below inside the node.
  if (root.key != "VS_VERSION_INFO" || root.type != 0 || root.valueBytes < sizeof(VS_FIXEDFILEINFO)) return false;
  DWORD signature;
  std::memcpy(&signature, tree + root.valueOffset, sizeof signature);
  return signature == VS_FFI_SIGNATURE;
}

std::optional<VersionNode> FindNode(const BYTE* tree, std::size_t size, const std::vector<std::string>& path) {
  VersionNode current;
  if (!ParseNode(tree, size, 0, current)) return std::nullopt;
  for (const std::string& name : path) {
    std::optional<VersionNode> found;
    // Of several children with the same key, the first one wins.
    Walk(tree, current, 0, [&](const VersionNode& child, int) {
      if (!found && text::EqualsNoCase(child.key, name)) found = child;
      return false;  // only the direct children
    });
    if (!found) return std::nullopt;
    current = *found;
  }
  return current;
}

void ForEachNode(const BYTE* tree, std::size_t size, const std::function<void(const VersionNode&)>& visit) {
  VersionNode root;
  if (!ParseNode(tree, size, 0, root)) return;
  visit(root);
  Walk(tree, root, 0, [&](const VersionNode& node, int) {
    visit(node);
    return true;
  });
}

}  // namespace platform::version
