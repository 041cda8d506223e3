#pragma once
// The page's files, built into the executable: a table keyed by path from the page root
// ("/index.html", "/assets/index-<hash>.js", ...), each file stored compressed with Brotli.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nurv::assets {

struct Entry {
  std::string_view path;    // from the page root, with a leading slash
  std::string_view brotli;  // the compressed bytes
  std::size_t size;         // the size once decompressed
};

// Every entry, sorted by path. Generated at build time from the page build.
std::span<const Entry> table();

// The decompressed bytes of the file at `path` ("/index.html"), or nothing when there is no
// such asset.
std::optional<std::string> lookup(std::string_view path);

// The media type to serve a file with, chosen by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace nurv::assets
