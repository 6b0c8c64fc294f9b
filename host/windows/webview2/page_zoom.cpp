/*
 * Turns the zoom factor into one line of text and back, and ties both directions to a controller.
 * A valid kept factor is applied first, then a handler writes later changes to the same file. The
 * range is checked on reading and in the handler, not in save_zoom itself.
 */
#include "page_zoom.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "com_object.hpp"
#include "host/profile_file.hpp"

namespace zk::host::webview2 {

namespace {

// The engine's zoom range.
constexpr double kSmallest = 0.25;
constexpr double kLargest = 5.0;
constexpr std::size_t kLongestLine = 32;

}  // namespace

std::optional<double> load_zoom(const std::string& file) {
  const auto text = profile_file::read(file, kLongestLine);
  if (!text || text->empty()) return std::nullopt;
  const char* first = text->data();
  const char* last = first + text->size();
  if (last[-1] == '\n') --last;
  double factor = 0;
  const auto [end, error] = std::from_chars(first, last, factor);
  // from_chars also accepts "nan", and a NaN passes both range comparisons, so only the isfinite
  // test stops it. Text after the number, as in "1.25x", leaves end short of last and is refused.
  if (error != std::errc() || end != last || !std::isfinite(factor) || factor < kSmallest ||
      factor > kLargest) {
    return std::nullopt;
  }
  return factor;
}

bool save_zoom(const std::string& file, double factor) {
  char text[kLongestLine];
  // One byte is held back for the line break. Four significant digits turn 1.23456 into "1.235".
  const auto [end, error] =
      std::to_chars(text, text + sizeof text - 1, factor, std::chars_format::general, 4);
  if (error != std::errc()) return false;
  *end = '\n';
  return profile_file::replace(file,
                               std::string_view(text, static_cast<std::size_t>(end + 1 - text)));
}

void keep_zoom(abi::Controller* controller, const std::string& file) {
  if (auto kept = load_zoom(file)) controller->put_ZoomFactor(*kept);
  abi::EventToken token{};
  auto changed = make_handler<abi::ZoomFactorChangedHandler>(
      [file](abi::Controller* sender, IUnknown*) -> HRESULT {
        double factor = 0;
        if (sender != nullptr && SUCCEEDED(sender->get_ZoomFactor(&factor)) &&
            std::isfinite(factor) && factor >= kSmallest && factor <= kLargest) {
          save_zoom(file, factor);
        }
        return S_OK;
      });
  controller->add_ZoomFactorChanged(changed.get(), &token);
}

}  // namespace zk::host::webview2
