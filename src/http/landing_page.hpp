#pragma once

// The HTML landing page at "/", rendered once at start-up, and the 404 reply
// for every path that no other route takes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "util/error.hpp"

namespace kestrine::http {

// One link of the page: the target, used unchanged, and its label.
struct LandingPageLinks {
  std::string Address;
  std::string Text;
};

// The values the page template is rendered with.
struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

// The style sheet used when NewLandingPage gets an empty one.
extern const std::string_view defaultCSS;
// The page template, named "landingPage".
extern const std::string_view landingPageTemplate;

class LandingPageHandler : public Handler {
 public:
  explicit LandingPageHandler(std::string landingPage) : landingPage_(std::move(landingPage)) {}

  // "/" gets the page for any method and query; any other path a 404.
  void ServeHTTP(ResponseWriter& w, const HttpRequest& r) override;

  const std::string& Page() const { return landingPage_; }

 private:
  std::string landingPage_;
};

// Renders the page; an empty `css` means defaultCSS. Values are inserted
// without HTML escaping. Fails only on a template error.
Result<std::shared_ptr<LandingPageHandler>> NewLandingPage(std::string css, std::string name,
                                                           std::vector<LandingPageLinks> links,
                                                           std::string version);

}  // namespace kestrine::http
