/*
 * Builds SystemError from a std::error_code and removes the "%N" placeholders from system
 * messages. Each placeholder is replaced with the words "the file", capitalised where a sentence
 * begins. For example, "Bad EXE format for %1." becomes "Bad EXE format for the file.", and "%1 is
 * not valid." becomes "The file is not valid."
 */
#include "platform/system_error.hpp"

#include <string>

namespace nurv::platform {

SystemError system_error_from(std::error_code code) {
  return SystemError{code, code.message()};
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Where a sentence begins: at the start, or after a full stop and blanks.
bool sentence_begins(std::string_view before) {
  while (!before.empty() && (before.back() == ' ' || before.back() == '\n' ||
                             before.back() == '\r' || before.back() == '\t')) {
    before.remove_suffix(1);
  }
  return before.empty() || before.back() == '.' || before.back() == '!' || before.back() == '?';
}

}  // namespace

std::string without_inserts(std::string_view message) {
  std::string text;
  std::size_t at = 0;
  while (at < message.size()) {
    // A '%' counts as an insert only when followed by a digit from 1 to 9, so "%0", a lone '%' and
    // a trailing '%' are copied unchanged.
    const bool insert = message[at] == '%' && at + 1 < message.size() &&
                        is_digit(message[at + 1]) && message[at + 1] != '0';
    if (!insert) {
      text += message[at++];
      continue;
    }
    at += 2;
    // At most two digits are consumed, so "%123" becomes the replacement followed by "3".
    if (at < message.size() && is_digit(message[at])) ++at;
    // A "!format!" part belongs to the insert.
    if (at < message.size() && message[at] == '!') {
      const auto end = message.find('!', at + 1);
      // A '!' with no closing '!' is left in the text as it stands.
      if (end != std::string_view::npos) at = end + 1;
    }
    // The choice looks at the text written so far, so earlier replacements count as sentence
    // content.
    text += sentence_begins(text) ? "The file" : "the file";
  }
  return text;
}

}  // namespace nurv::platform
