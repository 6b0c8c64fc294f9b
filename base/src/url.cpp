// The basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser) without a URL
// or state override, and the URL serializer.
//
// The parser walks the input byte by byte. That equals walking code points: the input is valid
// UTF-8, every decision of the state machine is about ASCII code points, and every
// percent-encode set contains all non-ASCII code points, so encoding each byte of a multi-byte
// sequence gives the Standard's "UTF-8 percent-encode". The URL record is collected in reused
// per-thread buffers and then written once into the result's href.
#include "base/url.hpp"

#include <charconv>
#include <limits>

#include "base/utf8.hpp"
#include "url_host.hpp"

namespace zk::url {

namespace {

constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c); }
bool is_c0_control_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }
bool is_tab_or_newline(char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != b[i]) {
      return false;
    }
  }
  return true;
}

// https://url.spec.whatwg.org/#special-scheme: default port, or -1 for file (no port), or
// nothing for a scheme that is not special.
std::optional<int> special_scheme_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  if (scheme == "file") {
    return -1;
  }
  return std::nullopt;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
    return false;
  }
  if (s.size() == 2) {
    return true;
  }
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

}  // namespace

// The URL record under construction (https://url.spec.whatwg.org/#concept-url) and the state
// machine's variables. A path that is not opaque is kept serialized: each segment preceded by
// "/", so the empty list is "" and the list « "" » is "/".
class Parser {
 public:
  Result<Url> run(std::string_view input, const Url* base);

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  void reset(const Url* base);
  // Each returns false after setting failure_.
  bool scheme_start_state(int c);
  bool scheme_state(int c);
  bool no_scheme_state(int c);
  bool special_relative_or_authority_state(int c);
  bool path_or_authority_state(int c);
  bool relative_state(int c);
  bool relative_slash_state(int c);
  bool special_authority_slashes_state(int c);
  bool special_authority_ignore_slashes_state(int c);
  bool authority_state(int c);
  bool host_state(int c);
  bool port_state(int c);
  bool file_state(int c);
  bool file_slash_state(int c);
  bool file_host_state(int c);
  bool path_start_state(int c);
  bool path_state(int c);
  bool opaque_path_state(int c);
  bool query_state(int c);
  bool fragment_state(int c);

  bool fail_with(const char* reason) {
    failure_ = reason;
    return false;
  }
  // "remaining": the input after the pointer.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view{};
  }
  std::string_view from_pointer() const {
    return pointer_ < 0 ? input_ : input_.substr(static_cast<std::size_t>(pointer_));
  }
  bool url_is_special() const { return special_; }
  void set_scheme(std::string_view scheme);
  void copy_authority_from_base();
  void shorten_path();
  std::size_t path_segment_count() const;
  std::string_view first_path_segment() const;
  Url serialize() const;

  // Input and state machine variables.
  std::string_view input_;
  std::string stripped_;  // the input without tabs and newlines, when it had any
  std::string lossy_;     // the input with invalid UTF-8 replaced, when it had any
  const Url* base_ = nullptr;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  const char* failure_ = nullptr;

  // The URL record.
  std::string scheme_;
  bool special_ = false;
  std::string username_;
  std::string password_;
  bool has_host_ = false;
  std::string host_;  // serialized
  std::optional<std::uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  bool has_query_ = false;
  std::string query_;
  bool has_fragment_ = false;
  std::string fragment_;
};

void Parser::reset(const Url* base) {
  base_ = base;
  state_ = State::kSchemeStart;
  pointer_ = 0;
  buffer_.clear();
  at_sign_seen_ = inside_brackets_ = password_token_seen_ = false;
  failure_ = nullptr;
  scheme_.clear();
  special_ = false;
  username_.clear();
  password_.clear();
  has_host_ = false;
  host_.clear();
  port_.reset();
  path_.clear();
  opaque_path_ = false;
  has_query_ = false;
  query_.clear();
  has_fragment_ = false;
  fragment_.clear();
}

void Parser::set_scheme(std::string_view scheme) {
  scheme_.assign(scheme);
  special_ = special_scheme_port(scheme_).has_value();
}

void Parser::copy_authority_from_base() {
  username_.assign(base_->username());
  password_.assign(base_->password());
  const auto base_host = base_->host();
  has_host_ = base_host.has_value();
  host_.assign(base_host.value_or(std::string_view{}));
  port_ = base_->port();
}

std::size_t Parser::path_segment_count() const {
  std::size_t count = 0;
  for (char ch : path_) {
    count += ch == '/' ? 1 : 0;
  }
  return count;
}

std::string_view Parser::first_path_segment() const {
  if (path_.empty()) {
    return {};
  }
  const std::size_t end = path_.find('/', 1);
  return std::string_view(path_).substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void Parser::shorten_path() {
  // 1. Assert: url does not have an opaque path.
  // 2. Keep a lone normalized Windows drive letter of a file URL.
  if (scheme_ == "file" && path_segment_count() == 1 &&
      is_normalized_windows_drive_letter(first_path_segment())) {
    return;
  }
  // 3. Remove url's path's last item, if any.
  const std::size_t last = path_.rfind('/');
  if (last != std::string::npos) {
    path_.resize(last);
  }
}

// https://url.spec.whatwg.org/#scheme-start-state
bool Parser::scheme_start_state(int c) {
  // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme state.
  if (is_ascii_alpha(c)) {
    buffer_.push_back(ascii_lower(c));
    state_ = State::kScheme;
    return true;
  }
  // 2. Otherwise, set state to no scheme state and decrease pointer by 1.
  state_ = State::kNoScheme;
  --pointer_;
  return true;
}

// https://url.spec.whatwg.org/#scheme-state
bool Parser::scheme_state(int c) {
  // 1. ASCII alphanumeric, "+", "-", ".": append c, lowercased, to buffer.
  if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(ascii_lower(c));
    return true;
  }
  // 2. c is ":".
  if (c == ':') {
    // 2.2. Set url's scheme to buffer. 2.4. Set buffer to the empty string.
    set_scheme(buffer_);
    buffer_.clear();
    if (scheme_ == "file") {
      // 2.5. file state.
      state_ = State::kFile;
    } else if (special_ && base_ != nullptr && base_->scheme() == scheme_) {
      // 2.6. Special with a base of the same scheme.
      state_ = State::kSpecialRelativeOrAuthority;
    } else if (special_) {
      // 2.7.
      state_ = State::kSpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      // 2.8.
      state_ = State::kPathOrAuthority;
      ++pointer_;
    } else {
      // 2.9. Set url's path to the empty string (an opaque path).
      opaque_path_ = true;
      path_.clear();
      state_ = State::kOpaquePath;
    }
    return true;
  }
  // 3. Otherwise: no scheme; start over from the first code point.
  buffer_.clear();
  state_ = State::kNoScheme;
  pointer_ = -1;
  return true;
}

// https://url.spec.whatwg.org/#no-scheme-state
bool Parser::no_scheme_state(int c) {
  // 1. No base, or a base with an opaque path and c is not "#": failure.
  if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
    return fail_with("relative URL without a base");
  }
  // 2. Base with an opaque path and c is "#": copy scheme, path and query; fragment state.
  if (base_->has_opaque_path() && c == '#') {
    set_scheme(base_->scheme());
    opaque_path_ = true;
    path_.assign(base_->pathname());
    const auto base_query = base_->query();
    has_query_ = base_query.has_value();
    query_.assign(base_query.value_or(std::string_view{}));
    has_fragment_ = true;
    fragment_.clear();
    state_ = State::kFragment;
  } else if (base_->scheme() != "file") {
    // 3. relative state, decrease pointer by 1.
    state_ = State::kRelative;
    --pointer_;
  } else {
    // 4. file state, decrease pointer by 1.
    state_ = State::kFile;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#special-relative-or-authority-state
bool Parser::special_relative_or_authority_state(int c) {
  // 1. "//": special authority ignore slashes state.
  if (c == '/' && remaining().starts_with('/')) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    // 2. Otherwise relative state, decrease pointer by 1.
    state_ = State::kRelative;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#path-or-authority-state
bool Parser::path_or_authority_state(int c) {
  if (c == '/') {
    // 1.
    state_ = State::kAuthority;
  } else {
    // 2.
    state_ = State::kPath;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#relative-state
bool Parser::relative_state(int c) {
  // 1-2. Assert base's scheme is not "file"; set url's scheme to base's scheme.
  set_scheme(base_->scheme());
  if (c == '/') {
    // 3.
    state_ = State::kRelativeSlash;
  } else if (special_ && c == '\\') {
    // 4.
    state_ = State::kRelativeSlash;
  } else {
    // 5.1. Copy username, password, host, port, path and query from base.
    copy_authority_from_base();
    path_.assign(base_->pathname());
    const auto base_query = base_->query();
    has_query_ = base_query.has_value();
    query_.assign(base_query.value_or(std::string_view{}));
    if (c == '?') {
      // 5.2.
      has_query_ = true;
      query_.clear();
      state_ = State::kQuery;
    } else if (c == '#') {
      // 5.3.
      has_fragment_ = true;
      fragment_.clear();
      state_ = State::kFragment;
    } else if (c != kEof) {
      // 5.4. Drop the query, shorten the path, path state, decrease pointer by 1.
      has_query_ = false;
      query_.clear();
      shorten_path();
      state_ = State::kPath;
      --pointer_;
    }
  }
  return true;
}

// https://url.spec.whatwg.org/#relative-slash-state
bool Parser::relative_slash_state(int c) {
  if (special_ && (c == '/' || c == '\\')) {
    // 1.
    state_ = State::kSpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    // 2.
    state_ = State::kAuthority;
  } else {
    // 3. Copy username, password, host and port from base; path state, decrease pointer.
    copy_authority_from_base();
    state_ = State::kPath;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#special-authority-slashes-state
bool Parser::special_authority_slashes_state(int c) {
  if (c == '/' && remaining().starts_with('/')) {
    // 1.
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    // 2.
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
bool Parser::special_authority_ignore_slashes_state(int c) {
  // 1. Neither "/" nor "\": authority state, decrease pointer by 1. 2. Otherwise skip it.
  if (c != '/' && c != '\\') {
    state_ = State::kAuthority;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#authority-state
bool Parser::authority_state(int c) {
  if (c == '@') {
    // 1.2. A second "@" is part of the credentials: prepend "%40" to buffer (its code points
    //      are never ":" nor in the userinfo set, so they are appended as they are).
    std::string& before = password_token_seen_ ? password_ : username_;
    if (at_sign_seen_) {
      before.append("%40");
    }
    // 1.3.
    at_sign_seen_ = true;
    // 1.4. The first ":" separates username and password; the rest is percent-encoded with
    //      the userinfo percent-encode set.
    for (char ch : buffer_) {
      if (ch == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      utf8::percent_encode_append(password_token_seen_ ? password_ : username_, ch,
                                  utf8::EncodeSet::kUserinfo);
    }
    // 1.5.
    buffer_.clear();
    return true;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
    // 2.1. "@" with nothing after it: failure.
    if (at_sign_seen_ && buffer_.empty()) {
      return fail_with("missing host");
    }
    // 2.2. Go back to the start of the host; host state.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
    return true;
  }
  // 3. Otherwise, append c to buffer.
  buffer_.push_back(static_cast<char>(c));
  return true;
}

// https://url.spec.whatwg.org/#host-state (also the hostname state)
bool Parser::host_state(int c) {
  if (c == ':' && !inside_brackets_) {
    // 2.1. If buffer is the empty string, failure.
    if (buffer_.empty()) {
      return fail_with("missing host");
    }
    // 2.3-2.5. Parse the host; port state.
    host_.clear();
    if (const char* failure = detail::parse_host(buffer_, !special_, host_)) {
      return fail_with(failure);
    }
    has_host_ = true;
    buffer_.clear();
    state_ = State::kPort;
    return true;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
    --pointer_;
    // 3.1. A special URL needs a host.
    if (special_ && buffer_.empty()) {
      return fail_with("missing host");
    }
    // 3.3-3.4. Parse the host; path start state.
    host_.clear();
    if (const char* failure = detail::parse_host(buffer_, !special_, host_)) {
      return fail_with(failure);
    }
    has_host_ = true;
    buffer_.clear();
    state_ = State::kPathStart;
    return true;
  }
  // 4. Track brackets and append c to buffer.
  if (c == '[') {
    inside_brackets_ = true;
  } else if (c == ']') {
    inside_brackets_ = false;
  }
  buffer_.push_back(static_cast<char>(c));
  return true;
}

// https://url.spec.whatwg.org/#port-state
bool Parser::port_state(int c) {
  // 1. If c is an ASCII digit, append c to buffer.
  if (is_ascii_digit(c)) {
    buffer_.push_back(static_cast<char>(c));
    return true;
  }
  // 2. End of the port.
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
    if (!buffer_.empty()) {
      // 2.1.1-2.1.2. Parse as decimal; above 2^16 - 1 is a failure.
      std::uint32_t port = 0;
      for (char digit : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        if (port > std::numeric_limits<std::uint16_t>::max()) {
          return fail_with("invalid port");
        }
      }
      // 2.1.3. The scheme's default port is stored as null.
      const auto default_port = special_scheme_port(scheme_);
      if (default_port && *default_port == static_cast<int>(port)) {
        port_.reset();
      } else {
        port_ = static_cast<std::uint16_t>(port);
      }
      // 2.1.4.
      buffer_.clear();
    }
    // 2.3. path start state, decrease pointer by 1.
    state_ = State::kPathStart;
    --pointer_;
    return true;
  }
  // 3. Otherwise, failure.
  return fail_with("invalid port");
}

// https://url.spec.whatwg.org/#file-state
bool Parser::file_state(int c) {
  // 1-2. scheme "file", host the empty string.
  set_scheme("file");
  has_host_ = true;
  host_.clear();
  if (c == '/' || c == '\\') {
    // 3.
    state_ = State::kFileSlash;
  } else if (base_ != nullptr && base_->scheme() == "file") {
    // 4.1. Copy host, path and query from base.
    const auto base_host = base_->host();
    has_host_ = base_host.has_value();
    host_.assign(base_host.value_or(std::string_view{}));
    path_.assign(base_->pathname());
    const auto base_query = base_->query();
    has_query_ = base_query.has_value();
    query_.assign(base_query.value_or(std::string_view{}));
    if (c == '?') {
      // 4.2.
      has_query_ = true;
      query_.clear();
      state_ = State::kQuery;
    } else if (c == '#') {
      // 4.3.
      has_fragment_ = true;
      fragment_.clear();
      state_ = State::kFragment;
    } else if (c != kEof) {
      // 4.4.1. Set url's query to null.
      has_query_ = false;
      query_.clear();
      // 4.4.2-4.4.3. Shorten the path unless the rest starts with a drive letter.
      if (!starts_with_windows_drive_letter(from_pointer())) {
        shorten_path();
      } else {
        path_.clear();
      }
      // 4.4.4.
      state_ = State::kPath;
      --pointer_;
    }
  } else {
    // 5. path state, decrease pointer by 1.
    state_ = State::kPath;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#file-slash-state
bool Parser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    // 1.
    state_ = State::kFileHost;
    return true;
  }
  // 2.1. Take host and drive letter from a file base.
  if (base_ != nullptr && base_->scheme() == "file") {
    const auto base_host = base_->host();
    has_host_ = base_host.has_value();
    host_.assign(base_host.value_or(std::string_view{}));
    if (!starts_with_windows_drive_letter(from_pointer())) {
      const std::string_view base_path = base_->pathname();
      const std::size_t end = base_path.find('/', 1);
      const std::string_view first =
          base_path.empty()
              ? std::string_view{}
              : base_path.substr(1,
                                 end == std::string_view::npos ? std::string_view::npos : end - 1);
      if (!base_path.empty() && is_normalized_windows_drive_letter(first)) {
        path_.push_back('/');
        path_.append(first);
      }
    }
  }
  // 2.2. path state, decrease pointer by 1.
  state_ = State::kPath;
  --pointer_;
  return true;
}

// https://url.spec.whatwg.org/#file-host-state
bool Parser::file_host_state(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // 1.1. A drive letter is not a host: buffer is kept and becomes the first path segment.
      state_ = State::kPath;
    } else if (buffer_.empty()) {
      // 1.2. Empty host; path start state.
      has_host_ = true;
      host_.clear();
      state_ = State::kPathStart;
    } else {
      // 1.3.1-1.3.2. Parse the host.
      host_.clear();
      if (const char* failure = detail::parse_host(buffer_, !special_, host_)) {
        return fail_with(failure);
      }
      // 1.3.3. "localhost" becomes the empty host.
      if (host_ == "localhost") {
        host_.clear();
      }
      // 1.3.4-1.3.6.
      has_host_ = true;
      buffer_.clear();
      state_ = State::kPathStart;
    }
    return true;
  }
  // 2. Otherwise, append c to buffer.
  buffer_.push_back(static_cast<char>(c));
  return true;
}

// https://url.spec.whatwg.org/#path-start-state
bool Parser::path_start_state(int c) {
  if (special_) {
    // 1.2-1.3. path state; "/" and "\" are consumed.
    state_ = State::kPath;
    if (c != '/' && c != '\\') {
      --pointer_;
    }
  } else if (c == '?') {
    // 2.
    has_query_ = true;
    query_.clear();
    state_ = State::kQuery;
  } else if (c == '#') {
    // 3.
    has_fragment_ = true;
    fragment_.clear();
    state_ = State::kFragment;
  } else if (c != kEof) {
    // 4.
    state_ = State::kPath;
    if (c != '/') {
      --pointer_;
    }
  }
  return true;
}

// https://url.spec.whatwg.org/#path-state
bool Parser::path_state(int c) {
  const bool slash = c == '/' || (special_ && c == '\\');
  // 1. End of a segment.
  if (c == kEof || slash || c == '?' || c == '#') {
    if (is_double_dot_segment(buffer_)) {
      // 1.2. Shorten; keep a trailing empty segment unless more segments follow.
      shorten_path();
      if (!slash) {
        path_.push_back('/');
      }
    } else if (is_single_dot_segment(buffer_)) {
      // 1.3.
      if (!slash) {
        path_.push_back('/');
      }
    } else {
      // 1.4.1. A file URL's drive letter is normalized to "X:".
      if (scheme_ == "file" && path_.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      // 1.4.2. Append buffer to url's path.
      path_.push_back('/');
      path_.append(buffer_);
    }
    // 1.5.
    buffer_.clear();
    if (c == '?') {
      // 1.6.
      has_query_ = true;
      query_.clear();
      state_ = State::kQuery;
    } else if (c == '#') {
      // 1.7.
      has_fragment_ = true;
      fragment_.clear();
      state_ = State::kFragment;
    }
    return true;
  }
  // 2.3. UTF-8 percent-encode c using the path percent-encode set and append it to buffer.
  utf8::percent_encode_append(buffer_, static_cast<char>(c), utf8::EncodeSet::kPath);
  return true;
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
bool Parser::opaque_path_state(int c) {
  if (c == '?') {
    // 1.
    has_query_ = true;
    query_.clear();
    state_ = State::kQuery;
  } else if (c == '#') {
    // 2.
    has_fragment_ = true;
    fragment_.clear();
    state_ = State::kFragment;
  } else if (c == ' ') {
    // 3. A space before "?" or "#" is encoded so the path does not end in a space.
    const std::string_view rest = remaining();
    if (rest.starts_with('?') || rest.starts_with('#')) {
      path_.append("%20");
    } else {
      path_.push_back(' ');
    }
  } else if (c != kEof) {
    // 4. UTF-8 percent-encode c using the C0 control percent-encode set.
    utf8::percent_encode_append(path_, static_cast<char>(c), utf8::EncodeSet::kC0Control);
  }
  return true;
}

// https://url.spec.whatwg.org/#query-state
bool Parser::query_state(int c) {
  if (c == '#') {
    // 2.4. fragment state.
    has_fragment_ = true;
    fragment_.clear();
    state_ = State::kFragment;
  } else if (c != kEof) {
    // 2-3. Percent-encode with the (special-)query set; done per code point, which equals
    //      encoding the buffer at the end.
    utf8::percent_encode_append(
        query_, static_cast<char>(c),
        special_ ? utf8::EncodeSet::kSpecialQuery : utf8::EncodeSet::kQuery);
  }
  return true;
}

// https://url.spec.whatwg.org/#fragment-state
bool Parser::fragment_state(int c) {
  // 1. UTF-8 percent-encode c using the fragment percent-encode set.
  if (c != kEof) {
    utf8::percent_encode_append(fragment_, static_cast<char>(c), utf8::EncodeSet::kFragment);
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-url-serializer, recording component offsets.
Url Parser::serialize() const {
  Url url;
  std::string& href = url.href_;
  href.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
               query_.size() + fragment_.size() + 16);
  // 1. scheme ":".
  href.append(scheme_);
  url.scheme_end_ = static_cast<std::uint32_t>(href.size());
  href.push_back(':');
  auto offset = [&href] { return static_cast<std::uint32_t>(href.size()); };
  if (has_host_) {
    // 2. "//" [username [":" password] "@"] host [":" port].
    href.append("//");
    url.username_start_ = offset();
    href.append(username_);
    url.username_end_ = offset();
    if (!password_.empty()) {
      href.push_back(':');
      href.append(password_);
    }
    url.password_end_ = offset();
    if (!username_.empty() || !password_.empty()) {
      href.push_back('@');
    }
    url.host_start_ = offset();
    href.append(host_);
    url.host_end_ = offset();
    if (port_) {
      char digits[8];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *port_);
      (void)ec;
      href.push_back(':');
      href.append(digits, end);
    }
  } else {
    url.username_start_ = url.username_end_ = url.password_end_ = url.host_start_ = url.host_end_ =
        offset();
    // 3. A path starting with an empty segment would read as a host: prefix "/.".
    if (!opaque_path_ && path_.starts_with("//")) {
      href.append("/.");
    }
  }
  // 4. The path.
  url.pathname_start_ = offset();
  href.append(path_);
  // 5. "?" query.
  url.search_start_ = offset();
  if (has_query_) {
    href.push_back('?');
    href.append(query_);
  }
  // 6. "#" fragment.
  url.hash_start_ = offset();
  if (has_fragment_) {
    href.push_back('#');
    href.append(fragment_);
  }
  url.port_ = port_;
  url.has_host_ = has_host_;
  url.has_query_ = has_query_;
  url.has_fragment_ = has_fragment_;
  url.opaque_path_ = opaque_path_;
  url.special_ = special_;
  return url;
}

// https://url.spec.whatwg.org/#concept-basic-url-parser
Result<Url> Parser::run(std::string_view input, const Url* base) {
  reset(base);
  if (input.size() > std::numeric_limits<std::uint32_t>::max() / 4) {
    return fail("URL too long");
  }
  // The input is a string of scalar values: invalid UTF-8 is decoded with replacement.
  if (!utf8::is_valid(input)) {
    lossy_ = utf8_decode_lossy(input);
    input = lossy_;
  }
  // 1.1-1.2. Remove leading and trailing C0 control or space.
  while (!input.empty() && is_c0_control_or_space(input.front())) {
    input.remove_prefix(1);
  }
  while (!input.empty() && is_c0_control_or_space(input.back())) {
    input.remove_suffix(1);
  }
  // 2-3. Remove all ASCII tab or newline.
  bool has_tab_or_newline = false;
  for (char ch : input) {
    has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(ch);
  }
  if (has_tab_or_newline) {
    stripped_.clear();
    for (char ch : input) {
      if (!is_tab_or_newline(ch)) {
        stripped_.push_back(ch);
      }
    }
    input = stripped_;
  }
  input_ = input;
  // 4-11. Run the state machine; after each run, stop at EOF or move to the next code point.
  const auto size = static_cast<std::ptrdiff_t>(input_.size());
  for (pointer_ = 0;; ++pointer_) {
    const int c = pointer_ >= 0 && pointer_ < size
                      ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                      : kEof;
    bool ok = true;
    switch (state_) {
      case State::kSchemeStart:
        ok = scheme_start_state(c);
        break;
      case State::kScheme:
        ok = scheme_state(c);
        break;
      case State::kNoScheme:
        ok = no_scheme_state(c);
        break;
      case State::kSpecialRelativeOrAuthority:
        ok = special_relative_or_authority_state(c);
        break;
      case State::kPathOrAuthority:
        ok = path_or_authority_state(c);
        break;
      case State::kRelative:
        ok = relative_state(c);
        break;
      case State::kRelativeSlash:
        ok = relative_slash_state(c);
        break;
      case State::kSpecialAuthoritySlashes:
        ok = special_authority_slashes_state(c);
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        ok = special_authority_ignore_slashes_state(c);
        break;
      case State::kAuthority:
        ok = authority_state(c);
        break;
      case State::kHost:
        ok = host_state(c);
        break;
      case State::kPort:
        ok = port_state(c);
        break;
      case State::kFile:
        ok = file_state(c);
        break;
      case State::kFileSlash:
        ok = file_slash_state(c);
        break;
      case State::kFileHost:
        ok = file_host_state(c);
        break;
      case State::kPathStart:
        ok = path_start_state(c);
        break;
      case State::kPath:
        ok = path_state(c);
        break;
      case State::kOpaquePath:
        ok = opaque_path_state(c);
        break;
      case State::kQuery:
        ok = query_state(c);
        break;
      case State::kFragment:
        ok = fragment_state(c);
        break;
    }
    if (!ok) {
      return fail(failure_);
    }
    // A state may have moved the pointer back; EOF is judged on where it points now.
    if (pointer_ >= size) {
      break;
    }
  }
  return serialize();
}

Result<Url> parse(std::string_view input, const Url* base) {
  // The record's buffers keep their capacity between calls, so parsing allocates only the
  // result (and ICU's work for non-ASCII hosts). After an unusually long input the thread's
  // buffers are given back.
  constexpr std::size_t kKeptInputSize = std::size_t{64} * 1024;
  thread_local Parser parser;
  if (input.size() > kKeptInputSize) {
    Parser once;
    return once.run(input, base);
  }
  return parser.run(input, base);
}

// Accessors.

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password() const {
  if (password_end_ == username_end_) {
    return {};
  }
  return std::string_view(href_).substr(username_end_ + 1, password_end_ - username_end_ - 1);
}

std::optional<std::string_view> Url::host() const {
  if (!has_host_) {
    return std::nullopt;
  }
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::hostname() const { return host().value_or(std::string_view{}); }

std::string Url::host_and_port() const {
  std::string out(hostname());
  if (port_) {
    out.push_back(':');
    out.append(std::to_string(*port_));
  }
  return out;
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::string Url::port_text() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_start_, search_start_ - pathname_start_);
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) {
    return std::nullopt;
  }
  return std::string_view(href_).substr(search_start_ + 1, hash_start_ - search_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) {
    return std::nullopt;
  }
  return std::string_view(href_).substr(hash_start_ + 1);
}

std::string_view Url::search() const {
  const auto q = query();
  if (!q || q->empty()) {
    return {};
  }
  return std::string_view(href_).substr(search_start_, hash_start_ - search_start_);
}

std::string_view Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) {
    return {};
  }
  return std::string_view(href_).substr(hash_start_);
}

bool Url::is_special() const { return special_; }

// https://url.spec.whatwg.org/#concept-url-origin and
// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // The origin of the URL in the path, when it is an http(s) URL.
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss") {
    std::string out(s);
    out.append("://");
    out.append(host_and_port());
    return out;
  }
  return "null";
}

}  // namespace zk::url
