// The node tree of a VS_VERSIONINFO resource: each node is WORD wLength, WORD wValueLength, WORD wType (0 binary,
// 1 text), a NUL-terminated UTF-16 key, padding to four bytes, the value, padding, then the child nodes up to
// wLength. Every walk here stays inside the node that holds it, and every node is at least its own header
// long, so any input ends.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/WinTypes.h"

namespace platform::version {

struct VersionNode {
  std::size_t offset = 0;  // from the start of the tree
  std::size_t length = 0;  // wLength
  WORD type = 0;
  std::string key;  // UTF-8
  std::size_t valueOffset = 0;
  std::size_t valueBytes = 0;  // text values: wValueLength characters, cut at the node's end
  std::size_t childrenOffset = 0;
};

// Parses the node at offset, which must end by limit. False for a damaged node.
bool ParseNode(const BYTE* tree, std::size_t limit, std::size_t offset, VersionNode& node);

// A usable tree: a root "VS_VERSION_INFO" of at most size bytes whose binary value is a VS_FIXEDFILEINFO with
// its signature.
bool IsVersionTree(const BYTE* tree, std::size_t size);

// The node at a path of keys below the root (compared without regard to case); the root for an empty path.
std::optional<VersionNode> FindNode(const BYTE* tree, std::size_t size, const std::vector<std::string>& path);

// Every well-formed node of the tree, parents before children.
void ForEachNode(const BYTE* tree, std::size_t size, const std::function<void(const VersionNode&)>& visit);

// The block GetFileVersionInfoA hands out for a resource.
std::vector<BYTE> BuildVersionBlock(const std::vector<BYTE>& resource);

}  // namespace platform::version
