#include "volume/list_change.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_statfs.hpp"

namespace kestrine::volume {
namespace {

struct Entry {
  std::string name;
  std::string path;
  bool mountPoint = false;
};

std::shared_ptr<VolumeCollector> collector(const std::vector<Entry>& entries, bool details = false,
                                           std::int64_t timeoutNs = 0) {
  VolumeOpts opts;
  for (const Entry& e : entries) opts.Volume.push_back(std::make_shared<VolumeOption>(VolumeOption{e.name, e.path, e.mountPoint}));
  opts.Details = details;
  return NewVolumeCollector(std::move(opts), testing::FakeStatfs().Func(), util::Duration{timeoutNs});
}

TEST(ListChange, NamesWhatWasAddedAndRemoved) {
  struct Case {
    const char* what;
    std::shared_ptr<VolumeCollector> before, after;
    std::string described;
  };
  const std::vector<Case> cases = {
      {"same list", collector({{"root", "/"}, {"data", "/srv"}}), collector({{"root", "/"}, {"data", "/srv"}}),
       "volume list unchanged"},
      {"one added, one removed", collector({{"root", "/"}, {"old", "/old"}}),
       collector({{"root", "/"}, {"new", "/new"}, {"b", "/b"}}), "volumes added: [new /new, b /b], removed: [old /old]"},
      {"a repeat counts", collector({{"root", "/"}}), collector({{"root", "/"}, {"root", "/"}}),
       "volumes added: [root /], removed: []"},
      {"renamed", collector({{"root", "/"}}), collector({{"top", "/"}}), "volumes added: [top /], removed: [root /]"},
      {"order", collector({{"a", "/a"}, {"b", "/b"}}), collector({{"b", "/b"}, {"a", "/a"}}),
       "volume settings changed, no volumes added or removed"},
      {"mount check", collector({{"a", "/a"}}), collector({{"a", "/a", true}}),
       "volume settings changed, no volumes added or removed"},
      {"details", collector({{"a", "/a"}}), collector({{"a", "/a"}}, true),
       "volume settings changed, no volumes added or removed"},
      {"time limit", collector({{"a", "/a"}}), collector({{"a", "/a"}}, false, 1000000000),
       "volume settings changed, no volumes added or removed"},
      {"a long list is cut", collector({}),
       collector({{"1", "/"}, {"2", "/"}, {"3", "/"}, {"4", "/"}, {"5", "/"}, {"6", "/"}, {"7", "/"}, {"8", "/"},
                  {"9", "/"}, {"10", "/"}, {"11", "/"}, {"12", "/"}}),
       "volumes added: [1 /, 2 /, 3 /, 4 /, 5 /, 6 /, 7 /, 8 /, 9 /, 10 /, and 2 more], removed: []"},
  };
  for (const Case& c : cases) {
    const ListChange change = CompareLists(*c.before, *c.after);
    EXPECT_EQ(DescribeChange(change), c.described) << c.what;
    EXPECT_EQ(change.None(), c.described == "volume list unchanged") << c.what;
  }
}

}  // namespace
}  // namespace kestrine::volume
