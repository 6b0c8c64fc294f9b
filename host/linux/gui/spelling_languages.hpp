#pragma once
// The languages the window checks spelling in: the user's, as the locale names them.

#include <string>
#include <vector>

namespace zk::host::spelling {

// The language tags of `locale_names` (in the order and form GLib gives them: "de_DE.UTF-8",
// "de_DE", "de", "C"), without code sets and modifiers, each once, in order. Names that are
// no language ("C", "POSIX", anything but letters, digits and '_' or '-') are left out; when
// nothing is left, American English, the dictionary the package brings.
std::vector<std::string> languages(const std::vector<std::string>& locale_names);

}  // namespace zk::host::spelling
