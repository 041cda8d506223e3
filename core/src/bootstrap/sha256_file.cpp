/*
 * Hashes a file by streaming it through the platform SHA-256 in fixed pieces, and turns every
 * open, read or hash failure into one read-failure text. It also compares two hex digests.
 */
#include "bootstrap/sha256_file.hpp"

#include <vector>

#include <fmt/format.h>

#include "paths/display.hpp"
#include "platform/byte_file.hpp"
#include "platform/sha256.hpp"

namespace nurv {

namespace {

// 64 KiB per read; the buffer is allocated once and reused for every piece.
constexpr std::size_t piece_size = 65'536;

char fold_case(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  const auto fail = [&](const std::string& reason) {
    return std::unexpected(fmt::format("Could not read {}: {}", paths::display_path(path), reason));
  };
  auto file = platform::ByteFile::open_read(path);
  if (!file) return fail(file.error().text);
  auto hash = platform::Sha256::create();
  if (!hash) return fail(hash.error());
  std::vector<char> buffer(piece_size);
  for (;;) {
    auto count = file->read(buffer);
    if (!count) return fail(count.error().text);
    // A zero count means end of file, so an empty file hashes nothing and still gets a digest.
    if (*count == 0) break;
    if (auto updated = hash->update({buffer.data(), *count}); !updated) {
      return fail(updated.error());
    }
  }
  auto digest = hash->finish();
  if (!digest) return fail(digest.error());
  return platform::to_hex(*digest);
}

bool digest_matches(std::string_view computed, std::string_view expected) {
  // A wrong length on either side fails at once, so an empty expected digest never matches.
  if (computed.size() != 64 || expected.size() != 64) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    if (fold_case(computed[i]) != fold_case(expected[i])) return false;
  }
  return true;
}

}  // namespace nurv
