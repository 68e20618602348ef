// The installer's message table: every numbered text it shows, built into the program, and the loading of a text
// with its placeholders "|1" and "|2" filled in. Message boxes and their logging live elsewhere; this file knows
// only texts.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common {

// Run-time error raised when a number has no text.
inline constexpr int errResourceNotFound = 326;

struct MessageEntry {
  int number;
  std::string_view text;
};

// The whole table in ascending order of number.
std::span<const MessageEntry> MessageTable();

// The text stored under a number, without placeholders filled in; nullopt when the number has none.
std::optional<std::string_view> FindMessageText(int number);

// The text of a message with its placeholders replaced. A number without a text raises
// platform::RuntimeError errResourceNotFound. The first form replaces nothing ("|1" stays as it is); the second
// replaces "|1"; the third replaces "|1", then "|2".
std::string LoadMessageText(int number);
std::string LoadMessageText(int number, std::string_view strValue1);
std::string LoadMessageText(int number, std::string_view strValue1, std::string_view strValue2);

// The replacement step on its own. Substitutions come in pairs, placeholder then value, applied in order; a
// placeholder at the end of the list without its value is replaced by empty text. Each placeholder is searched for
// from the start of the text, ignoring case, and replaced until it no longer occurs, so text that a replacement
// forms together with its surroundings is replaced as well. When the value itself contains its placeholder that
// search would never end; then each occurrence in the text is replaced once, from left to right.
std::string SubstitutePlaceholders(std::string strText, std::initializer_list<std::string_view> substitutions);
std::string SubstitutePlaceholders(std::string strText, std::span<const std::string_view> substitutions);

}  // namespace common
