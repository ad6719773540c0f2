#include "util/text_template.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrine::util {
namespace {

TemplateData sample() {
  TemplateData d;
  d.fields["Name"] = std::string("kestrine");
  d.fields["Raw"] = std::string("<a href=\"x\">&amp;</a>");
  d.fields["Empty"] = std::vector<TemplateData>{};
  std::vector<TemplateData> links(2);
  links[0].fields = {{"Address", std::string("/metrics")}, {"Text", std::string("Metrics")}};
  links[1].fields = {{"Address", std::string("/healthz")}, {"Text", std::string("Health Check")}};
  d.fields["Links"] = links;
  TemplateData group;
  group.fields = {{"Title", std::string("G")}, {"Links", links}};
  d.fields["Groups"] = std::vector<TemplateData>{group, group};
  return d;
}

TEST(TextTemplateTest, Renders) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain { text } only", "plain { text } only"},
      {"<title>{{.Name}}</title>{{ .Name }}", "<title>kestrine</title>kestrine"},
      {"{{.Raw}}", "<a href=\"x\">&amp;</a>"},
      {"<ul>{{range .Links}}<li><a href=\"{{.Address}}\">{{.Text}}</a></li>{{end}}</ul>",
       "<ul><li><a href=\"/metrics\">Metrics</a></li><li><a href=\"/healthz\">Health Check</a></li></ul>"},
      {"<ul>{{range .Empty}}<li>{{.Nope}}</li>{{end}}</ul>", "<ul></ul>"},
      {"{{range .Groups}}[{{.Title}}:{{range .Links}}{{.Text}};{{end}}]{{end}}",
       "[G:Metrics;Health Check;][G:Metrics;Health Check;]"},
      {"a\n{{range\t.Links}}\n{{.Text}}{{end}}\nb", "a\n\nMetrics\nHealth Check\nb"},
  };
  const TemplateData data = sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = TextTemplate::Parse("t", c.text);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    auto out = t->Execute(data);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(TextTemplateTest, ParseErrorsNameTheTemplateAndLine) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"a\nb {{.Name", "template: page:2: unclosed action"},
      {"{{.Name}}\n{{end}}", "template: page:2: unexpected {{end}}"},
      {"{{range .Links}}\n\n", "template: page:3: unexpected EOF"},
      {"x\n{{Name}}", "template: page:2: unsupported action {{Name}}"},
      {"{{.}}", "template: page:1: unsupported action {{.}}"},
      {"{{.A.B}}", "template: page:1: unsupported action {{.A.B}}"},
      {"{{range Links}}{{end}}", "template: page:1: range needs a field such as .Items: {{range Links}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = TextTemplate::Parse("page", c.text);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

TEST(TextTemplateTest, ExecuteErrorsNameTheField) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"\n{{.Missing}}", "template: page:2: executing \"page\" at <.Missing>: can't evaluate field Missing"},
      {"{{.Links}}", "template: page:1: executing \"page\" at <.Links>: can't print a list as text"},
      {"{{range .Name}}{{end}}", "template: page:1: executing \"page\" at <.Name>: range can't iterate over a text"},
      {"{{range .Links}}{{.Name}}{{end}}", "template: page:1: executing \"page\" at <.Name>: can't evaluate field Name"},
  };
  const TemplateData data = sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = TextTemplate::Parse("page", c.text);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    auto out = t->Execute(data);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace kestrine::util
