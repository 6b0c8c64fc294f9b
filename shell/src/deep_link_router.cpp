#include "deep_link_router.hpp"

#include <nlohmann/json.hpp>

#include "host/app.hpp"

namespace zk::shell {

namespace {
constexpr std::string_view kRoutedScheme = "zelkora";
constexpr std::string_view kConsumePath = "/desktop/consume?";
}  // namespace

std::optional<std::vector<url::Url>> parse_link_payload(std::string_view payload) {
  // Strict JSON: only whitespace may surround the value; invalid text gives a discarded value.
  const auto value = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<url::Url> links;
  links.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    auto link = url::parse(element.get_ref<const std::string&>());
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

std::optional<std::string> consume_target_text(const url::Url& link,
                                               std::string_view dashboard_origin) {
  if (link.scheme() != kRoutedScheme) return std::nullopt;
  std::string target(dashboard_origin);
  target += kConsumePath;
  target += link.query().value_or("");
  return target;
}

host::EventHandler make_deep_link_router(host::App& app) {
  return [&app](std::string_view payload) {
    route_link_event(payload, app.context().config.dashboard_origin,
                     [&app] { return app.window("main"); });
  };
}

}  // namespace zk::shell
