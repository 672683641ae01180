#pragma once
// The message table (texts that are not errors) and the message language.
#include <string>
#include <tuple>

#include <fmt/format.h>

// Name under which the built-in disclosure-control algorithm is registered.
inline constexpr char SDC_RR4_ALGORITHM[] = "RR4";

namespace qel {

// 0 (unused), translated text (the key itself when untranslated), English text.
using TQelMessageRow = std::tuple<int, std::string, std::string>;

// Empties the message table and fills its rows, translating through the current text domain.
void init_msgs_table();

// A copy of the row of `key`; an unknown key gains the row (0, "", "").
TQelMessageRow messageInfo(const std::string& key);

// The translated text formatted with the arguments; the English text when that gives back the
// key itself. Format errors propagate (fmt::format_error).
template <typename... Args>
std::string message(const std::string& key, const Args&... args) {
  auto [unused, translated, english] = messageInfo(key);
  std::string text = fmt::format(fmt::runtime(translated), args...);
  if (text == key) text = fmt::format(fmt::runtime(english), args...);
  return text;
}

// Selects the message language: the process locale (LC_ALL), LANG when `language` is not empty,
// and the text domain "qelengine" bound to the "locale" folder beside the engine library.
// Tables filled before this call keep their texts. An installed `language` is also the locale
// of printed and saved numbers, over the environment (platform::userLocale); an empty one gives
// them back to the environment, and one this system lacks leaves them as they were.
void setupLocale(const std::string& language);

}  // namespace qel
