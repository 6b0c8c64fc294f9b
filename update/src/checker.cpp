/*
 * Runs the update check as a loop: it fetches the signature, then the manifest, has both checked,
 * and downloads the offered package unless an intact one is already kept. start() sets off the
 * first check, and each path through a check ends in finished(), which sets the timer for the next
 * one; a path that returned without it would end the checks for this run. Nothing waits in place:
 * the steps are callbacks that capture the checker, so it must outlive those it gave the
 * transport.
 */
#include "update/checker.hpp"

#include <cstdio>

#include "update/download.hpp"
#include "update/profile_state.hpp"

namespace zk::update {
namespace {

// Rounds down to whole units and changes to hours from 120 minutes on: 3600 s gives "60 min", 7200
// s gives "2 h", and 150 minutes also give "2 h".
std::string wait_text(std::chrono::seconds wait) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(wait).count();
  if (minutes < 120) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h";
}

std::string too_large(const std::string& url, std::size_t limit) {
  return url + ": larger than " + std::to_string(limit / 1024) + " KiB";
}

}  // namespace

Result<std::unique_ptr<Checker>> Checker::create(const Settings& settings, Placement placement,
                                                 std::unique_ptr<Transport> transport,
                                                 Announce announce) {
  auto keys = parse_public_keys(settings.public_keys);
  if (!keys) return std::unexpected(keys.error());
  auto running = SemVer::parse(settings.version);
  if (!running) return fail("the running version is not valid");
  return std::unique_ptr<Checker>(new Checker(settings, std::move(*keys), std::move(*running),
                                              std::move(placement), std::move(transport),
                                              std::move(announce)));
}

// schedule_ reads the member settings_, as the parameter has been moved from by then; settings_
// must therefore be declared before schedule_ in the class.
Checker::Checker(Settings settings, std::vector<PublicKey> keys, SemVer running,
                 Placement placement, std::unique_ptr<Transport> transport, Announce announce)
    : settings_(std::move(settings)),
      keys_(std::move(keys)),
      running_version_(std::move(running)),
      placement_(std::move(placement)),
      transport_(std::move(transport)),
      announce_(std::move(announce)),
      schedule_(std::chrono::hours(settings_.check_hours)) {}

// A second call does nothing: each check sets up the next, so it would start a second chain beside
// the first.
void Checker::start() {
  if (started_) return;
  started_ = true;
  transport_->after(std::chrono::seconds(0), [this] { check(); });
}

void Checker::schedule(std::chrono::seconds wait) {
  if (settings_.development_check_seconds > 0) {
    wait = std::chrono::seconds(settings_.development_check_seconds);
  }
  transport_->after(wait, [this] { check(); });
}

void Checker::fetch(const std::string& url, std::size_t limit,
                    std::function<void(Result<std::vector<std::uint8_t>>)> done) {
  // The handlers share the body. done is called only from end, so a refusal by start or chunk
  // reaches it only as end's outcome.
  auto body = std::make_shared<std::vector<std::uint8_t>>();
  Transport::Handlers handlers;
  handlers.start = [url, limit](const ResponseStart& start) -> Result<void> {
    if (start.status != 200) {
      return fail(url + ": the server answered " + std::to_string(start.status));
    }
    if (start.content_length && *start.content_length > limit) return fail(too_large(url, limit));
    return {};
  };
  handlers.chunk = [url, limit, body](std::span<const std::uint8_t> bytes) -> Result<void> {
    // The body never grows past limit, so the subtraction cannot wrap. With a limit of 4096 and
    // 4000 bytes held, 96 more are taken and 97 are refused. This also bounds an answer that gave
    // no length.
    if (bytes.size() > limit - body->size()) return fail(too_large(url, limit));
    body->insert(body->end(), bytes.begin(), bytes.end());
    return {};
  };
  handlers.end = [done = std::move(done), body](Result<void> outcome) {
    if (!outcome) return done(std::unexpected(outcome.error()));
    done(std::move(*body));
  };
  transport_->get(url, std::nullopt, std::move(handlers));
}

void Checker::check() {
  const std::string url = settings_.manifest_url;
  // The signature first: a manifest is only read once both are here.
  fetch(url + ".minisig", kSignatureLimit, [this, url](auto signature) {
    if (!signature) return finished(std::unexpected(signature.error()));
    fetch(url, kManifestLimit, [this, signature = std::move(*signature)](auto manifest) {
      if (!manifest) return finished(std::unexpected(manifest.error()));
      on_manifest(signature, *manifest);
    });
  });
}

void Checker::on_manifest(const std::vector<std::uint8_t>& signature,
                          const std::vector<std::uint8_t>& manifest) {
  const Expectations expected{
      .product = settings_.product,
      .channel = settings_.channel,
      .platform = placement_.platform,
      .running = running_version_,
      .highest_accepted = read_highest_accepted(placement_.state_file),
      .now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
  const std::string_view signature_text(reinterpret_cast<const char*>(signature.data()),
                                        signature.size());
  auto offer = check_manifest(manifest, signature_text, keys_, expected);
  // Both kinds of refusal end the check, but kNotNewer counts as a success and so ends a row of
  // failures.
  if (!offer) {
    // A valid manifest of no newer version: nothing to do, nothing to say.
    if (offer.error().kind == Refusal::kNotNewer) return finished({});
    return finished(fail(offer.error().message));
  }
  // Raised on acceptance, before the download: with 1.0.2 running and 1.0.4 accepted, a later
  // manifest of 1.0.3 is refused even if 1.0.4 never arrives. A failure to save is only logged and
  // does not hold up the update.
  if (auto raised = raise_highest_accepted(placement_.state_file, offer->version); !raised) {
    std::fprintf(stderr, "update check: %s\n", raised.error().message.c_str());
  }
  if (auto kept = kept_artifact(placement_.folder, *offer, placement_.extension)) {
    announce(offer->version_text, *kept);
    return finished({});
  }
  download(*offer);
}

void Checker::download(const Offer& offer) {
  auto partial = PartialDownload::open(placement_.folder, offer, placement_.extension);
  if (!partial) return finished(std::unexpected(partial.error()));
  auto file = std::make_shared<PartialDownload>(std::move(*partial));
  // With all bytes there, a request would ask for a range past the end, and the 416 it can bring
  // would make begin() delete a whole file.
  if (file->complete()) {
    auto kept = file->finish();
    if (!kept) return finished(fail("download: " + kept.error().message));
    announce(offer.version_text, *kept);
    return finished({});
  }
  Transport::Handlers handlers;
  handlers.start = [file](const ResponseStart& start) {
    return file->begin(start.status, start.range_start);
  };
  handlers.chunk = [file](std::span<const std::uint8_t> bytes) { return file->write(bytes); };
  // version is copied because offer belongs to on_manifest(), which may have returned by now. A
  // broken transfer skips finish(), so the bytes received stay for the next check to resume from.
  handlers.end = [this, file, version = offer.version_text](Result<void> outcome) {
    if (!outcome) return finished(fail("download: " + outcome.error().message));
    auto kept = file->finish();
    if (!kept) return finished(fail("download: " + kept.error().message));
    announce(version, *kept);
    finished({});
  };
  transport_->get(offer.artifact.url, file->range(), std::move(handlers));
}

void Checker::announce(const std::string& version, const std::filesystem::path& artifact) {
  // Once per version and run: a notice the user put off stays away until the next start.
  if (announced_ == version) return;
  remove_other_versions(placement_.folder, version, placement_.extension);
  announced_ = version;
  std::fprintf(stderr, "update: version %s is ready to install: %s\n", version.c_str(),
               artifact.string().c_str());
  announce_(version, artifact);
}

void Checker::finished(Result<void> outcome) {
  if (outcome) {
    schedule(schedule_.after_success());
    return;
  }
  // The regular wait is logged even in a development build, where schedule() then uses the fixed
  // interval named in the brackets.
  const auto wait = schedule_.after_failure();
  const std::string development =
      settings_.development_check_seconds > 0
          ? " (this development build: " + std::to_string(settings_.development_check_seconds) +
                " s)"
          : "";
  std::fprintf(stderr, "update check: %s; next check in %s%s\n", outcome.error().message.c_str(),
               wait_text(wait).c_str(), development.c_str());
  schedule(wait);
}

}  // namespace zk::update
