/*
 * Declares the service's options and ties each one to a field of an Options object. Names,
 * defaults and help go into the App as text, and a store callback later receives the converted
 * value. The callbacks keep references into `target`, so it must outlive every use of them.
 */
#include "cli/service_options.hpp"

#include <utility>

#include "config/default_path.hpp"

namespace kestrine::cli {

namespace {

template <class T>
std::function<void(const OptionValue&)> storeInto(T& field) {
  // The variant must hold exactly T, or the field silently stays as it was. The declared kind and
  // the field type therefore have to agree: kInteger with std::int64_t, kDuration with
  // util::Duration.
  return [&field](const OptionValue& v) {
    if (const T* value = std::get_if<T>(&v)) field = *value;
  };
}

OptionSpec option(std::string longName, char shortName, ValueKind kind, std::string defaultText, std::string help) {
  OptionSpec decl;
  decl.longName = std::move(longName);
  decl.shortName = shortName;
  decl.kind = kind;
  decl.defaultText = std::move(defaultText);
  decl.help = std::move(help);
  return decl;
}

}  // namespace

void DeclareScrapeOptions(App& app, Options& target) {
  // The empty default means Parse() makes no entry when the option is absent, so the field keeps
  // its initial empty string.
  OptionSpec scrape = option("scrape_uri", 's', ValueKind::kText, "", "Scrape URI");
  scrape.store = storeInto(target.scrapeUri);
  app.Declare(std::move(scrape));
  OptionSpec insecure =
      option("insecure", 0, ValueKind::kBool, "false", "Ignore server certificate if using https, Default: false.");
  insecure.store = storeInto(target.insecure);
  app.Declare(std::move(insecure));
}

void DeclareConfigOption(App& app, Options& target) {
  // Changes the App's existing help option in place; if there is none, -h is simply not set.
  if (OptionSpec* help = app.Find(kHelp)) help->shortName = 'h';
  OptionSpec config = option("config", 'c', ValueKind::kText, config::kDefaultConfigPath, "Configuration file");
  config.store = storeInto(target.configPath);
  app.Declare(std::move(config));
}

void DeclareRateLimitOptions(App& app, Options& target) {
  // Defaults are text and go through the same conversion as typed values, so one that does not
  // parse would reject every command line that leaves the option out.
  OptionSpec interval = option("rate_limit_interval", 0, ValueKind::kDuration, "1s", "rate limit interval");
  interval.store = storeInto(target.rateLimitInterval);
  app.Declare(std::move(interval));
  OptionSpec size = option("rate_limit_size", 0, ValueKind::kInteger, "100", "rate limit size");
  size.store = storeInto(target.rateLimitSize);
  app.Declare(std::move(size));
  OptionSpec use = option("use_ratelimit", 0, ValueKind::kBool, "false", "use rate limit");
  use.store = storeInto(target.useRatelimit);
  app.Declare(std::move(use));
}

}  // namespace kestrine::cli
