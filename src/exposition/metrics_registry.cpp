/*
 * Keeps the registered collectors and turns a scrape into checked, sorted families plus a list of
 * errors. Register and Replace compile a collector's descriptors, refuse name clashes and publish
 * a new collector list under mu_; scrapes work on a snapshot of that list without holding the
 * lock. Gather runs the collectors one after another into one sink and hands it to checkSamples,
 * which leaves out faulty samples and reports them. GatherEncoded avoids that work when the sole
 * collector has a prepared frame, and goes back to checkSamples when the frame declines or throws.
 */
#include "exposition/metrics_registry.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <fmt/core.h>

#include "exposition/frame_collector.hpp"
#include "exposition/sample_text.hpp"
#include "exposition/text_escape.hpp"
#include "util/quote.hpp"

namespace kestrine::exposition {

namespace {

// Compiled descriptors of one gathering. A scrape sees a handful of
// descriptors many times, so a short local list spares the shared cache's lock.
class Resolver {
 public:
  explicit Resolver(DescCache& cache) : cache_(cache) {}

  // Looks up by descriptor address and asks the shared cache only at first sight. The result is
  // kept alive by this resolver's entries, so a caller that needs it for longer must get an owner
  // from Shared.
  const FamilyDesc* Get(const Desc& d) {
    for (std::size_t i = 0; i < n_; ++i) {
      if (local_[i].first == &d) return local_[i].second.get();
    }
    for (const auto& e : overflow_) {
      if (e.first == &d) return e.second.get();
    }
    std::shared_ptr<const FamilyDesc> fd = cache_.Get(d);
    const FamilyDesc* raw = fd.get();
    if (n_ < local_.size()) {
      local_[n_++] = {&d, std::move(fd)};
    } else {
      overflow_.emplace_back(&d, std::move(fd));
    }
    return raw;
  }

  // Distinct descriptors seen: at least as many as there are families.
  std::size_t Size() const { return n_ + overflow_.size(); }

  // Finds the owner of a pointer that Get returned, so that a gathered family can outlive the
  // resolver.
  std::shared_ptr<const FamilyDesc> Shared(const FamilyDesc* fd) const {
    for (std::size_t i = 0; i < n_; ++i) {
      if (local_[i].second.get() == fd) return local_[i].second;
    }
    for (const auto& e : overflow_) {
      if (e.second.get() == fd) return e.second;
    }
    return nullptr;
  }

 private:
  using Entry = std::pair<const Desc*, std::shared_ptr<const FamilyDesc>>;
  DescCache& cache_;
  std::array<Entry, 16> local_{};
  std::size_t n_ = 0;
  std::vector<Entry> overflow_;
};

struct Entry {
  const FamilyDesc* fd;
  std::uint32_t index;  // position in collection order
};

// Compares label values in label-name order; families never mix here.
int compareLabels(const Entry& a, const Sample& sa, const Entry& b, const Sample& sb) {
  // Both samples have passed checkSample, so each index in `order` has a value. Labels declared as
  // method, code are compared by code first, as they are output. If the common positions are
  // equal, the entry with fewer labels comes first, which keeps the order consistent between
  // descriptors that share a name but differ in labels.
  const std::size_t na = a.fd->order.size(), nb = b.fd->order.size();
  for (std::size_t k = 0; k < std::min(na, nb); ++k) {
    const int c = a.fd->LabelValue(sa, k).compare(b.fd->LabelValue(sb, k));
    if (c != 0) return c;
  }
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

class ErrorList {
 public:
  void Add(std::uint32_t index, kestrine::Error err) { list_.emplace_back(index, std::move(err)); }
  // Errors are added out of order, since checkSamples finds some while scanning the sink and
  // others after sorting. Sorting by sample index restores collection order, and stability keeps
  // errors with the same index as they were added. The errors are moved out, so call this once.
  std::vector<kestrine::Error> Sorted() {
    std::stable_sort(list_.begin(), list_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<kestrine::Error> out;
    out.reserve(list_.size());
    for (auto& e : list_) out.push_back(std::move(e.second));
    return out;
  }

 private:
  std::vector<std::pair<std::uint32_t, kestrine::Error>> list_;
};

// Runs one collector; an exception from it becomes an error of the gathering.
void collectFrom(const Collector& c, SampleSink& sink, ErrorList& errors, const ScrapeContext& scrape) {
  // The position of the collector's first sample. Its failure is added before the samples are
  // checked, so it is listed ahead of errors about them. Samples delivered before the exception
  // stay in the sink and can still be exposed.
  const auto at = static_cast<std::uint32_t>(sink.size());
  try {
    c.CollectFor(sink, scrape);
  } catch (const std::exception& e) {
    errors.Add(at, kestrine::Error::New(fmt::format("collector failed: {}", e.what())));
  } catch (...) {
    errors.Add(at, kestrine::Error::New("collector failed"));
  }
}

// Checks a sample on its own; the empty error when it may be exposed.
kestrine::Error checkSample(const FamilyDesc& fd, const Sample& s) {
  if (fd.invalid) return fd.invalid;
  // LabelValue finds values by declared position, so the counts must agree before the samples are
  // compared or encoded.
  if (s.labelValues.size() != fd.declaredLabels.size()) {
    return kestrine::Error::New(fmt::format("collected metric {} has {} label values but {} label names",
                                            util::Quote(fd.name), s.labelValues.size(), fd.declaredLabels.size()));
  }
  for (std::size_t i = 0; i < s.labelValues.size(); ++i) {
    if (!util::ValidUtf8(s.labelValues[i])) {
      return kestrine::Error::New(fmt::format("label {} of collected metric {} has the invalid UTF-8 value {}",
                                              util::Quote(fd.declaredLabels[i]), util::Quote(fd.name),
                                              util::Quote(s.labelValues[i])));
    }
  }
  return {};
}

// Checks, groups and sorts the samples of one gathering.
GatherResult checkSamples(DescCache& cache, const SampleSink& sink, ErrorList& errors) {
  GatherResult result;
  // Resolve and check each sample on its own.
  Resolver resolver(cache);
  // The entries point at descriptors owned by `resolver`, which therefore has to live until the
  // families have taken their shared pointers.
  std::vector<Entry> entries;
  entries.reserve(sink.size());
  for (std::uint32_t i = 0; i < sink.size(); ++i) {
    const Sample& s = sink[i];
    if (s.desc == nullptr) {
      errors.Add(i, kestrine::Error::New("collected metric has no descriptor"));
      continue;
    }
    const FamilyDesc* fd = resolver.Get(*s.desc);
    if (kestrine::Error err = checkSample(*fd, s)) {
      errors.Add(i, std::move(err));
      continue;
    }
    entries.push_back({fd, i});
  }

  // Families by name, samples by label values; equal ones in collection
  // order, so that the first collected is kept and later ones are repeats.
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    // Different descriptors may carry the same name; their samples then sort together by label
    // values, so that the loop below sees them as one family.
    if (a.fd != b.fd) {
      const int c = a.fd->name.compare(b.fd->name);
      if (c != 0) return c < 0;
    }
    const int c = compareLabels(a, sink[a.index], b, sink[b.index]);
    if (c != 0) return c < 0;
    return a.index < b.index;
  });

  result.samples.reserve(entries.size());
  result.families.reserve(resolver.Size());
  for (std::size_t begin = 0; begin < entries.size();) {
    std::size_t end = begin + 1;
    while (end < entries.size() && entries[end].fd->name == entries[begin].fd->name) ++end;
    // The family is described by whichever of its samples came first.
    const Entry* ref = &entries[begin];
    // Label order is not collection order. If a{x="2"} was collected first and a{x="1"} second
    // with another help text, the second sorts first, yet it is the one reported as different.
    for (std::size_t j = begin + 1; j < end; ++j) {
      if (entries[j].index < ref->index) ref = &entries[j];
    }
    const auto first = static_cast<std::uint32_t>(result.samples.size());
    // The last sample kept, not the last one seen: a sample skipped for its description must not
    // make a later one look like a repeat.
    const Entry* last = nullptr;
    for (std::size_t j = begin; j < end; ++j) {
      const Entry& e = entries[j];
      const Sample& s = sink[e.index];
      if (e.fd != ref->fd && !SameDescription(*e.fd, *ref->fd)) {
        errors.Add(e.index, kestrine::Error::New(fmt::format(
                                "collected metric {} {{ {}}} is described differently from other metrics "
                                "of the same name",
                                util::Quote(e.fd->name), SampleText(*e.fd, s))));
        continue;
      }
      // Equal label values are neighbours after the sort, so comparing with the last kept sample
      // finds every repeat.
      if (last != nullptr && compareLabels(*last, sink[last->index], e, s) == 0) {
        errors.Add(e.index, kestrine::Error::New(fmt::format(
                                "collected metric \"{}\" {{ {}}} was collected before with the same name and "
                                "label values",
                                e.fd->name, SampleText(*e.fd, s))));
        continue;
      }
      result.samples.push_back(s);
      last = &e;
    }
    const auto count = static_cast<std::uint32_t>(result.samples.size()) - first;
    if (count > 0) result.families.push_back({resolver.Shared(ref->fd), first, count});
    begin = end;
  }
  result.errors = errors.Sorted();
  return result;
}

}  // namespace

// Starts with an empty list instead of a null pointer, so snapshot() can be dereferenced before
// anything is registered.
MetricsRegistry::MetricsRegistry() : collectors_(std::make_shared<const CollectorList>()) {}

// Compiles everything a collector describes and stops at the first descriptor that is null or
// invalid. Callers run it before taking mu_, so a slow Describe does not hold up scrapes that need
// a snapshot.
Result<std::vector<std::shared_ptr<const FamilyDesc>>> MetricsRegistry::describe(const Collector& collector) {
  std::vector<const Desc*> descs;
  try {
    collector.Describe(descs);
  } catch (const std::exception& e) {
    return kestrine::Error::New(fmt::format("collector failed to describe itself: {}", e.what()));
  } catch (...) {
    return kestrine::Error::New("collector failed to describe itself");
  }
  std::vector<std::shared_ptr<const FamilyDesc>> compiled;
  for (const Desc* d : descs) {
    if (d == nullptr) return kestrine::Error::New("collector described a null descriptor");
    std::shared_ptr<const FamilyDesc> fd = cache_.Get(*d);
    if (fd->invalid) return fd->invalid;
    compiled.push_back(std::move(fd));
  }
  return compiled;
}

// Refuses a name that is in `described` or appears earlier in `compiled` itself, so one collector
// cannot describe a name twice either. An identical description is refused too; SameDescription
// only chooses the message.
kestrine::Error MetricsRegistry::checkClashes(const std::vector<std::shared_ptr<const FamilyDesc>>& described,
                                              const std::vector<std::shared_ptr<const FamilyDesc>>& compiled) {
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    const FamilyDesc& fd = *compiled[i];
    auto clashes = [&](const std::shared_ptr<const FamilyDesc>& other) { return other->name == fd.name; };
    const auto before = std::find_if(described.begin(), described.end(), clashes);
    // Searches only the descriptors before i, otherwise each one would clash with itself.
    const auto own = std::find_if(compiled.begin(), compiled.begin() + static_cast<std::ptrdiff_t>(i), clashes);
    const FamilyDesc* other = before != described.end() ? before->get()
                              : own != compiled.begin() + static_cast<std::ptrdiff_t>(i) ? own->get()
                                                                                          : nullptr;
    if (other == nullptr) continue;
    if (SameDescription(fd, *other)) {
      return kestrine::Error::New(fmt::format("metric {} is already described by a registered collector",
                                              util::Quote(fd.name)));
    }
    return kestrine::Error::New(
        fmt::format("metric {} is already described differently by a registered collector", util::Quote(fd.name)));
  }
  return {};
}

kestrine::Error MetricsRegistry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return kestrine::Error::New("cannot register a null collector");
  auto compiled = describe(*collector);
  if (!compiled) return compiled.error();

  // Held from the checks to the publishing, so two concurrent registrations cannot both pass with
  // the same name.
  std::lock_guard lock(mu_);
  if (std::find(collectors_->begin(), collectors_->end(), collector) != collectors_->end()) {
    return kestrine::Error::New("collector is already registered");
  }
  if (auto err = checkClashes(described_, *compiled)) return err;

  // Published lists are never modified, as scrapes may be walking them; a changed copy takes their
  // place.
  auto next = std::make_shared<CollectorList>(*collectors_);
  next->push_back(std::move(collector));
  collectors_ = std::move(next);
  described_.insert(described_.end(), compiled->begin(), compiled->end());
  return {};
}

// Swaps one collector for another in a single step, so a scrape sees either the old or the new
// one. An error leaves the registry as it was. `old` must not be null, since it is asked for its
// descriptors first.
kestrine::Error MetricsRegistry::Replace(const std::shared_ptr<Collector>& old, std::shared_ptr<Collector> next) {
  if (!next) return kestrine::Error::New("cannot register a null collector");
  auto oldDescs = describe(*old);
  if (!oldDescs) return oldDescs.error();
  auto compiled = describe(*next);
  if (!compiled) return compiled.error();

  std::lock_guard lock(mu_);
  const auto at = std::find(collectors_->begin(), collectors_->end(), old);
  if (at == collectors_->end()) return kestrine::Error::New("collector to replace is not registered");
  // Replacing a collector by itself is allowed, which takes up a changed set of descriptors.
  if (next != old && std::find(collectors_->begin(), collectors_->end(), next) != collectors_->end()) {
    return kestrine::Error::New("collector is already registered");
  }
  // The others' descriptors: what is left once the old collector's are taken out.
  std::vector<std::shared_ptr<const FamilyDesc>> others = described_;
  // Matches by pointer: the cache hands back the same compiled object for a descriptor while its
  // entry stays in place. With these removed, the new collector may reuse the old one's names.
  for (const auto& d : *oldDescs) {
    if (auto it = std::find(others.begin(), others.end(), d); it != others.end()) others.erase(it);
  }
  if (auto err = checkClashes(others, *compiled)) return err;

  // The new collector takes the old one's position. Collection order decides which of two repeated
  // samples is kept, so it should not shift.
  auto list = std::make_shared<CollectorList>(*collectors_);
  (*list)[static_cast<std::size_t>(at - collectors_->begin())] = std::move(next);
  collectors_ = std::move(list);
  others.insert(others.end(), compiled->begin(), compiled->end());
  described_ = std::move(others);
  return {};
}

// Locks just long enough to copy the pointer. The copy keeps the list and its collectors alive
// even if they are replaced meanwhile.
std::shared_ptr<const MetricsRegistry::CollectorList> MetricsRegistry::snapshot() const {
  std::lock_guard lock(mu_);
  return collectors_;
}

std::chrono::nanoseconds MetricsRegistry::TimeLimit() const {
  // Zero means no limit, and ShorterLimit skips it: limits of 0, 5 s and 2 s give 0, then 5 s,
  // then 2 s.
  std::chrono::nanoseconds least{};
  const std::shared_ptr<const CollectorList> collectors = snapshot();  // alive through the loop
  for (const auto& c : *collectors) least = ShorterLimit(least, c->TimeLimit());
  return least;
}

void MetricsRegistry::Expect(ScrapeContext::Clock::time_point due) const {
  const std::shared_ptr<const CollectorList> collectors = snapshot();  // alive through the loop
  for (const auto& c : *collectors) c->Expect(due);
}

GatherResult MetricsRegistry::Gather(const ScrapeContext& scrape) const {
  std::shared_ptr<const CollectorList> collectors = snapshot();
  SampleSink sink;
  // Only a size hint from the previous gathering, so relaxed ordering is enough; a stale count
  // costs at most some memory or a reallocation.
  sink.reserve(lastSampleCount_.load(std::memory_order_relaxed));
  ErrorList errors;
  for (const auto& c : *collectors) collectFrom(*c, sink, errors, scrape);
  lastSampleCount_.store(sink.size(), std::memory_order_relaxed);
  GatherResult result = checkSamples(cache_, sink, errors);
  // Without this, a Replace during encoding could free the collector whose strings the samples
  // still view.
  result.keepAlive = std::move(collectors);
  return result;
}

// An empty optional means there is nothing left to encode: the frame has appended the reply, or
// the scrape was cancelled. Otherwise `out` is as it was and the caller has to encode the returned
// result.
std::optional<GatherResult> MetricsRegistry::GatherEncoded(Format format, std::string& out,
                                                           const ScrapeContext& scrape) const {
  std::shared_ptr<const CollectorList> collectors = snapshot();
  // A frame renders its own collector's families only, so with several collectors the samples have
  // to be merged and sorted by Gather.
  const FrameCollector* frame = collectors->size() == 1 ? collectors->front()->Frame() : nullptr;
  if (frame == nullptr) return Gather(scrape);

  SampleSink sink;
  ErrorList errors;
  const std::size_t base = out.size();
  try {
    if (frame->CollectEncoded(format, out, sink, scrape)) return std::nullopt;
  } catch (const std::exception& e) {
    // Index 0 lists the failure ahead of errors about samples in the sink.
    errors.Add(0, kestrine::Error::New(fmt::format("collector failed: {}", e.what())));
  } catch (...) {
    errors.Add(0, kestrine::Error::New("collector failed"));
  }
  // A frame that threw may have appended part of a reply; cutting back to `base` removes it and
  // keeps what the caller had there.
  out.resize(base);
  GatherResult result = checkSamples(cache_, sink, errors);
  result.keepAlive = std::move(collectors);
  return result;
}

}  // namespace kestrine::exposition
