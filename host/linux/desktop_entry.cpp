#include "desktop_entry.hpp"

namespace zk::host {

namespace desktop_entry {

std::string exec_command(std::string_view executable) {
  // GLib refuses an entry whose program, taken before "%%" is turned into "%", does not exist,
  // so a path with "%" is started through env(1), which GLib finds; the path is still one
  // argument of an argument vector and no shell is involved.
  std::string command = executable.find('%') == std::string_view::npos ? "\"" : "/usr/bin/env \"";
  for (char c : executable) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        command += '\\';
        command += c;
        break;
      case '%':
        // Field codes are expanded over the whole command, quoted parts included.
        command += "%%";
        break;
      default:
        command += c;
    }
  }
  command += "\" %u";
  return command;
}

std::string escape_value(std::string_view value) {
  std::string escaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case ' ':
        // Leading spaces would be trimmed by readers.
        escaped += i == 0 ? "\\s" : " ";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string handler_entry(std::string_view display_name, std::string_view executable,
                          std::span<const std::string> schemes) {
  std::string mime_types;
  for (const auto& scheme : schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + escape_value(display_name) + "\n";
  text += "Exec=" + escape_value(exec_command(executable)) + "\n";
  text += "Terminal=false\n";
  text += "NoDisplay=true\n";
  text += "MimeType=" + mime_types + "\n";
  return text;
}

}  // namespace desktop_entry

}  // namespace zk::host
