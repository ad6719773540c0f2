/*
 * Renders the landing page once and then serves the finished text. NewLandingPage gathers its
 * arguments in a config, turns that into template data, runs the template and gives the result to
 * a handler. Requests therefore do no template work, and a template error shows up at
 * construction, not in a reply.
 */
#include "http/landing_page.hpp"

#include <utility>

#include "util/text_template.hpp"

namespace kestrine::http {

// The names in braces must match the keys that toTemplateData fills in. Inside the range block
// they refer to the current link, not to the page.
const std::string_view landingPageTemplate = R"(
<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <link rel="icon" type="image/x-icon" href="/favicon.ico">
    <title>{{.Name}}</title>
    <style>{{.CSS}}</style>
</head>
<body>
    <h1>{{.Name}}</h1>
    <ul>
        {{range .Links}}
        <li><a href="{{.Address}}">{{.Text}}</a></li>
        {{end}}
    </ul>
    <p class="version">Version: {{.Version}}</p>
</body>
</html>
)";

namespace {

util::TemplateData toTemplateData(const LandingPageConfig& config) {
  util::TemplateData data;
  // Each link gets a data object of its own, since the range block looks up Address and Text in
  // the element it is at.
  std::vector<util::TemplateData> links;
  links.reserve(config.Links.size());
  for (const LandingPageLinks& link : config.Links) {
    util::TemplateData item;
    item.fields.emplace("Address", link.Address);
    item.fields.emplace("Text", link.Text);
    links.push_back(std::move(item));
  }
  data.fields.emplace("CSS", config.CSS);
  data.fields.emplace("Name", config.Name);
  data.fields.emplace("Links", std::move(links));
  data.fields.emplace("Version", config.Version);
  return data;
}

}  // namespace

Result<std::shared_ptr<LandingPageHandler>> NewLandingPage(std::string css, std::string name,
                                                           std::vector<LandingPageLinks> links,
                                                           std::string version) {
  LandingPageConfig config{std::move(css), std::move(name), std::move(links), std::move(version)};
  if (config.CSS.empty()) config.CSS = std::string(defaultCSS);

  auto tmpl = util::TextTemplate::Parse("landingPage", landingPageTemplate);
  if (!tmpl.ok()) return tmpl.error();
  auto page = tmpl->Execute(toTemplateData(config));
  if (!page.ok()) return page.error();
  return std::make_shared<LandingPageHandler>(std::move(*page));
}

void LandingPageHandler::ServeHTTP(ResponseWriter& w, const HttpRequest& r) {
  // The match is exact: "/index.html" gets the 404 too.
  if (r.path != "/") {
    Error(w, "404 page not found", 404);
    return;
  }
  w.SetHeader("Content-Type", "text/html; charset=UTF-8");
  w.Write(landingPage_);
}

}  // namespace kestrine::http
