// Reading the configuration file row by row of config/settings.def. Every fault names the key
// it is about.

#include <algorithm>
#include <fstream>
#include <map>

#include "reading.hpp"

namespace zk::configgen {
namespace detail {

// Turns the text of a JSON configuration into a ConfigModel by walking the rows of
// config/settings.def in their listed order. For a row, the reader finds the enclosing section,
// checking its keys on the first visit, takes the member from it and hands the value to the row's
// rule, whose result goes into the model. Rules see that same model through Reading, so a rule can
// rely on another setting only when that setting's row comes earlier. The first fault ends the
// reading and is returned in place of a model.
std::string join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

// dump() escapes quotes and control characters, so a value holding a line break still gives a
// one-line message. It throws on text that is not valid UTF-8.
std::string json_quoted(std::string_view text) { return json(std::string(text)).dump(); }

std::unexpected<Error> fault(std::string_view key, std::string_view message) {
  return fail(std::string(key) + ": " + std::string(message));
}

Result<void> only_keys(const json& object, std::string_view path,
                       const std::vector<std::string_view>& allowed) {
  // `object` must already be known to be an object, since items() on an array would give its
  // indexes as keys. nlohmann::json keeps keys sorted, so of several unknown keys the first in
  // sort order is named, not the first in the file.
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(allowed, key) == allowed.end())
      return fault(join(path, key), "unknown key");
  }
  return {};
}

namespace {

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "a string";
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
    case Kind::kNumber:
      return "a number";
    case Kind::kBoolean:
      return "a boolean";
    case Kind::kStringOrObject:
      return "a string or an object";
  }
  return "";
}

// JSON null matches no kind here, and kNumber takes integers and fractions alike.
bool is_kind(const json& value, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return value.is_string();
    case Kind::kObject:
      return value.is_object();
    case Kind::kArray:
      return value.is_array();
    case Kind::kNumber:
      return value.is_number();
    case Kind::kBoolean:
      return value.is_boolean();
    case Kind::kStringOrObject:
      return value.is_string() || value.is_object();
  }
  return false;
}

}  // namespace

Result<void> expect(const json& value, std::string_view key, Kind kind) {
  if (is_kind(value, kind)) return {};
  return fault(key, std::string("expected ") + kind_name(kind) + ", found " + value.type_name());
}

Result<const json*> member(const json& object, std::string_view path, std::string_view key,
                           Need need, Kind kind) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (need == Need::kRequired) return fault(join(path, key), "missing");
    return nullptr;
  }
  // This comes before the kind check so that an optional null counts as absent. A required null
  // goes on to expect() and fails there with "found null".
  if (need == Need::kOptional && it->is_null()) return nullptr;
  if (auto ok = expect(*it, join(path, key), kind); !ok) return std::unexpected(ok.error());
  // The pointer leads into `object`, so it is good only while the document lives and is not
  // changed.
  return &*it;
}

Result<std::string> required_string(const json& object, std::string_view path,
                                    std::string_view key) {
  auto value = member(object, path, key, Need::kRequired, Kind::kString);
  if (!value) return std::unexpected(value.error());
  auto text = (*value)->get<std::string>();
  if (text.empty()) return fault(join(path, key), "must not be empty");
  return text;
}

Result<std::optional<std::string>> optional_string(const json& object, std::string_view path,
                                                   std::string_view key) {
  auto value = member(object, path, key, Need::kOptional, Kind::kString);
  if (!value) return std::unexpected(value.error());
  // Absent and null both give an empty optional, while "" in the file comes back as a present,
  // empty string.
  if (*value == nullptr) return std::optional<std::string>();
  return (*value)->get<std::string>();
}

}  // namespace detail

namespace {

namespace fs = std::filesystem;
using detail::json;
using detail::Kind;
using detail::Need;
using detail::Reading;

// One row of config/settings.def as the reader sees it: `read` runs the row's rule on a
// present value and stores what it gives in the row's member.
struct Row {
  std::string_view key;
  Need need;
  Kind kind;
  // When set, a product build refuses the setting, and this text ends the message.
  const char* refusal;
  Result<void> (*read)(const json& value, const std::string& key, Reading& reading);
};

// `settings_member` is the member's access path in Settings, without the member.
#define ZK_SETTING_ROW(settings_member, member, Type, initial, key, need, kind, rule, refusal) \
  Row{key, Need::need, Kind::kind, refusal,                                                    \
      [](const json& value, const std::string& row_key, Reading& reading) -> Result<void> {    \
        auto read = rules::rule(value, row_key, reading);                                      \
        if (!read) return std::unexpected(read.error());                                       \
        reading.model.settings.settings_member member = std::move(*read);                      \
        return {};                                                                             \
      }},
// The first argument is pasted before the member's name, giving settings.config.member here and,
// with the empty argument of the next macro, settings.member.
#define ZK_CONFIG_SETTING(...) ZK_SETTING_ROW(config., __VA_ARGS__)
#define ZK_PACKAGE_SETTING(...) ZK_SETTING_ROW(, __VA_ARGS__)
// The array keeps the order of the .def file, and parse_config reads in that order. Moving a row
// above one that its rule looks up would make the rule see the initial value.
const Row kRows[] = {
#include "config/settings.def"
};
#undef ZK_CONFIG_SETTING
#undef ZK_PACKAGE_SETTING
#undef ZK_SETTING_ROW

// "a.b.c" → {"a.b", "c"}; "c" → {"", "c"}.
std::pair<std::string_view, std::string_view> split_last(std::string_view key) {
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos) return {"", key};
  return {key.substr(0, dot), key.substr(dot + 1)};
}

bool below(std::string_view key, std::string_view section) {
  // "a.b" lies below "a", but "ab.c" does not, because the character after "a" is not a dot. A
  // section is not below itself, and the empty section holds every row.
  return section.empty() ||
         (key.size() > section.size() && key.starts_with(section) && key[section.size()] == '.');
}

// The keys a section may hold: the next key of every row below it.
std::vector<std::string_view> keys_of(std::string_view section) {
  std::vector<std::string_view> keys;
  for (const Row& row : kRows) {
    if (!below(row.key, section)) continue;
    // For section "a" and row "a.b.c" this leaves "b.c", and the next line cuts it to "b". A rest
    // without a dot stays whole.
    std::string_view rest = row.key.substr(section.empty() ? 0 : section.size() + 1);
    rest = rest.substr(0, rest.find('.'));
    if (std::ranges::find(keys, rest) == keys.end()) keys.push_back(rest);
  }
  return keys;
}

// A section is required when one of its rows is.
Need need_of(std::string_view section) {
  // Rows at any depth count: a required "a.b.c" makes both "a" and "a.b" required.
  const bool required = std::ranges::any_of(kRows, [&](const Row& row) {
    return below(row.key, section) && row.need == Need::kRequired;
  });
  return required ? Need::kRequired : Need::kOptional;
}

// The file's sections, each checked the first time a row needs it: its kind, then its keys.
class Sections {
 public:
  explicit Sections(const json& file) : file_(file) {}

  // The object at `path`, or nullptr when it or a section around it is absent.
  Result<const json*> find(std::string_view path) {
    // A stored nullptr is an answer too: the section was looked for and is absent.
    if (auto seen = seen_.find(path); seen != seen_.end()) return seen->second;
    const json* section = nullptr;
    if (path.empty()) {
      section = &file_;
    } else {
      auto [outer_path, name] = split_last(path);
      // The recursion checks sections from the outside in: for "a.b" the top comes first, then
      // "a", then "a.b".
      auto outer = find(outer_path);
      if (!outer) return outer;
      // An outer section that is absent here is an optional one, so no required row below it is
      // skipped: need_of would have made the outer one required as well.
      if (*outer) {
        auto found = detail::member(**outer, outer_path, name, need_of(path), Kind::kObject);
        if (!found) return found;
        section = *found;
      }
    }
    if (section) {
      if (auto ok = detail::only_keys(*section, path, keys_of(path)); !ok) {
        return std::unexpected(ok.error());
      }
    }
    seen_.emplace(path, section);
    return section;
  }

 private:
  // The document must outlive this object and stay unchanged, because seen_ holds pointers into
  // it.
  const json& file_;
  std::map<std::string, const json*, std::less<>> seen_;
};

// Reads one setting into the model; an absent optional one keeps its initial value.
Result<void> read_row(const Row& row, Sections& sections, Reading& reading) {
  auto [path, name] = split_last(row.key);
  auto section = sections.find(path);
  if (!section) return std::unexpected(section.error());
  if (!*section) return {};
  auto value = detail::member(**section, path, name, row.need, row.kind);
  if (!value) return std::unexpected(value.error());
  if (!*value) return {};
  const std::string key(row.key);
  // An empty required string is refused here, before its rule runs. Optional strings and values
  // that may also be objects reach their rule even when empty.
  if (row.need == Need::kRequired && row.kind == Kind::kString &&
      (*value)->get_ref<const std::string&>().empty()) {
    return detail::fault(key, "must not be empty");
  }
  // This stands after the presence checks, so a product build may leave the setting out or null
  // and is refused only when it has a value.
  if (row.refusal && reading.options.product_build) {
    return detail::fault(key, std::string("a development-only setting; ") + row.refusal);
  }
  return row.read(**value, key, reading);
}

}  // namespace

Result<ConfigModel> parse_config(std::string_view text, const fs::path& config_dir,
                                 const Options& options) {
  // With exceptions off, a syntax error gives a discarded value instead of a throw, which the next
  // line turns into an error.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!doc.is_object()) return fail(std::string("expected an object, found ") + doc.type_name());
  ConfigModel model;
  model.config_dir = config_dir;
  // Reading refers to the local model, so what a rule adds to it, such as an input file, is kept
  // along with the setting.
  Reading reading{options, model};
  Sections sections(doc);
  for (const Row& row : kRows) {
    if (auto ok = read_row(row, sections, reading); !ok) return std::unexpected(ok.error());
  }
  return model;
}

Result<ConfigModel> load_config(const fs::path& file, const Options& options) {
  auto bytes = read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  // The path is made absolute first so that config_dir, its parent, does not depend on the working
  // directory later.
  const fs::path absolute = fs::absolute(file).lexically_normal();
  auto model =
      parse_config(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                   absolute.parent_path(), options);
  if (!model) return fail(file.string() + ": " + model.error().message);
  // Rules have already appended their files by now, so the configuration file is inserted in front
  // of them.
  model->inputs.insert(model->inputs.begin(), absolute);
  return model;
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
  // iterators skip no white space, so the bytes arrive unchanged.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

}  // namespace zk::configgen
