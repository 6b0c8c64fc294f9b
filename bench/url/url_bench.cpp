// Parsing cost per URL: the whole WPT input set and the URLs the shell sees every day.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/url.hpp"

namespace {

struct Input {
  std::string input;
  std::string base;  // empty: no base
};

// Parsing runs with exceptions off, so a missing or broken file yields a discarded value, which is
// not an array, and the list comes back empty. An object without "input" or "base" still throws
// from at().
std::vector<Input> wpt_inputs() {
  std::ifstream in(std::string(ZK_URL_SUITE_DIR) + "/urltestdata.json");
  const auto entries = nlohmann::json::parse(in, nullptr, false);
  std::vector<Input> out;
  if (!entries.is_array()) {
    return out;
  }
  for (const auto& e : entries) {
    // The suite mixes plain strings, used as remarks, among its test objects; a null base becomes
    // the empty string.
    if (e.is_object()) {
      out.push_back({e.at("input").get<std::string>(),
                     e.at("base").is_string() ? e.at("base").get<std::string>() : ""});
    }
  }
  return out;
}

// Built on the first call and then shared, so the timed loop does not pay for it and the reference
// stays valid.
const std::vector<std::string>& typical_urls() {
  static const std::vector<std::string> urls = {
      "https://dashboard.zelkora.com/",
      "https://dashboard.zelkora.com/orders?status=open&page=2",
      "https://dashboard.zelkora.com/orders/48213/items#line-3",
      "https://dashboard.zelkora.com/settings/payments/providers/stripe/connect?step=2",
      "https://cdn.zelkora.com/assets/app.4f9c2a.js",
      "zelkora://auth/callback?a=1&b=2#frag",
      "zelkora://auth/callback?code=4%2F0AX4XfWh&state=abc123",
      "zelkora://orders/48213",
      "zelkora:open",
      "https://help.zelkora.com/articles/refunds",
      "mailto:support@zelkora.com",
      "http://127.0.0.1:8080/health",
  };
  return urls;
}

void BM_ParseWptInputs(benchmark::State& state) {
  const std::vector<Input> inputs = wpt_inputs();
  if (inputs.empty()) {
    state.SkipWithError("urltestdata.json not readable");
    return;
  }
  // Bases are parsed up front: only the input's parse is measured.
  std::vector<std::optional<zk::url::Url>> bases;
  // One entry per input keeps the index k matched in both lists. An empty or unparsable base
  // leaves nullopt, and its input is timed with a null base.
  for (const auto& i : inputs) {
    bases.push_back(i.base.empty() ? std::nullopt : [&]() -> std::optional<zk::url::Url> {
      auto b = zk::url::parse(i.base);
      return b ? std::optional<zk::url::Url>(std::move(*b)) : std::nullopt;
    }());
  }
  for (auto _ : state) {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      auto url = zk::url::parse(inputs[k].input, bases[k] ? &*bases[k] : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
  // The rate is URLs per second of measured time, and kInvert turns it into seconds per URL:
  // 1,000,000 URLs in 0.5 s give 2,000,000 per second, then 5e-7 s, or 500 ns.
  state.counters["ns_per_url"] = benchmark::Counter(
      static_cast<double>(state.iterations() * static_cast<std::int64_t>(inputs.size())),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseWptInputs);

void BM_ParseTypicalUrls(benchmark::State& state) {
  const auto& urls = typical_urls();
  // One iteration is a pass over the whole list, so the time per iteration covers twelve URLs and
  // ns_per_url covers one.
  for (auto _ : state) {
    for (const auto& u : urls) {
      auto url = zk::url::parse(u);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
  state.counters["ns_per_url"] = benchmark::Counter(
      static_cast<double>(state.iterations() * static_cast<std::int64_t>(urls.size())),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseTypicalUrls);

void BM_ParseRelativeToDashboard(benchmark::State& state) {
  const auto base = zk::url::parse("https://dashboard.zelkora.com/orders/list?page=2");
  // The links replace different parts of the base: "detail/7" resolves to /orders/detail/7,
  // "../help" to /help, "?page=3" keeps the path /orders/list, and "//cdn.zelkora.com/a.js" keeps
  // just the scheme.
  const std::vector<std::string> links = {"detail/7", "../help",   "?page=3",
                                          "#top",     "/settings", "//cdn.zelkora.com/a.js"};
  for (auto _ : state) {
    for (const auto& l : links) {
      auto url = zk::url::parse(l, &*base);
      benchmark::DoNotOptimize(url);
    }
  }
  state.counters["ns_per_url"] = benchmark::Counter(
      static_cast<double>(state.iterations() * static_cast<std::int64_t>(links.size())),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseRelativeToDashboard);

}  // namespace

// The BENCHMARK lines above have already registered their functions when this main starts.
BENCHMARK_MAIN();
