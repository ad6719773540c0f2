/*
 * Writes one scrape's volume statistics either into tables rendered at construction or as separate
 * samples. The constructor fixes the rows and every label combination a scrape may pick; Encode
 * then only maps each volume's labels to an index and fills in the numbers. Both paths take their
 * gauge numbers from the same helper, so they agree. When Encode returns false the output is as it
 * was, and AppendSamples can serve the scrape instead.
 */
#include "volume/volume_frame.hpp"

#include <utility>

#include "volume/fs_type_names.hpp"
#include "volume/volume_collector.hpp"
#include "volume/volume_error.hpp"

namespace kestrine::volume {

namespace {

// 2^-30 is exact in double precision, so multiplying gives the same result as
// dividing by 1073741824.
constexpr double kPerGigabyte = 1.0 / 1073741824.0;

constexpr std::size_t kVocabulary = fsTypeNames.size() + 1;  // the table and "unknown"
// Marks a text that has no index, so usable indices end at 254.
constexpr std::uint8_t kNotInTable = 255;

std::string_view vocabularyEntry(std::size_t i) {
  return i < fsTypeNames.size() ? fsTypeNames[i].name : kUnknownFsType;
}

// Index of `text` in `list`. The examination hands out the lists' own
// views, so comparing addresses nearly always settles it.
template <class List>
std::uint8_t indexIn(const List& list, std::size_t size, std::string_view text) {
  for (std::size_t i = 0; i < size; ++i) {
    if (list(i).data() == text.data() && list(i).size() == text.size()) return static_cast<std::uint8_t>(i);
  }
  // Equal text stored at another address is still found here.
  for (std::size_t i = 0; i < size; ++i) {
    if (list(i) == text) return static_cast<std::uint8_t>(i);
  }
  return kNotInTable;
}

std::uint8_t vocabularyIndex(std::string_view fstype) { return indexIn(vocabularyEntry, kVocabulary, fstype); }

// The error frame's vocabulary: every fstype with no error, then every
// error with "unknown", the only fstype a failed examination has.
std::uint8_t errorIndex(const VolumeStats& s) {
  if (s.error.empty()) return vocabularyIndex(s.fstype);
  // The error table has no entry for an error beside another fstype, so Encode has to refuse it.
  if (s.fstype != kUnknownFsType) return kNotInTable;
  const std::span<const std::string_view> errors = ErrorTexts();
  const std::uint8_t i = indexIn([&](std::size_t k) { return errors[k]; }, errors.size(), s.error);
  // The sum is tested before it is narrowed to a byte: 255 would read as the marker and 256 would
  // wrap to 0. The first error, "timeout", gets kVocabulary itself.
  return i == kNotInTable || kVocabulary + i >= kNotInTable ? kNotInTable : static_cast<std::uint8_t>(kVocabulary + i);
}

// The order must match that of the gauge descriptors, since numbers and columns are paired by
// position alone. 5368709120 bytes become 5 in the gigabyte columns.
void values(const VolumeStats& s, double* out, std::size_t count) {
  out[0] = s.total;
  out[1] = s.used;
  out[2] = s.free;
  out[3] = s.ratio;
  out[4] = s.total * kPerGigabyte;
  out[5] = s.used * kPerGigabyte;
  out[6] = s.free * kPerGigabyte;
  // Beyond seven columns all four details are written, so `out` then needs room for eleven.
  if (count <= 7) return;
  out[7] = s.inodesTotal;
  out[8] = s.inodesFree;
  out[9] = s.inodesUsed;
  out[10] = s.readonly ? 1 : 0;
}

}  // namespace

VolumeFrame::VolumeFrame(VolumeDescs gauges, const exposition::Desc* error, std::vector<const VolumeOption*> volumes)
    : gauges_(std::move(gauges)), error_(error), volumes_(std::move(volumes)) {
  exposition::TableSpec layout;
  layout.columns = gauges_;
  layout.pickedLabels = {"fstype"};
  for (std::size_t i = 0; i < kVocabulary; ++i) layout.vocabulary.push_back({std::string(vocabularyEntry(i))});
  layout.rows.reserve(volumes_.size());
  for (const VolumeOption* v : volumes_) layout.rows.push_back({v->Name, v->Path});
  table_ = exposition::TableFrame::New(layout);
  if (error_ == nullptr || !table_) return;

  // volume_error's labels sort as error, fstype, name, path: both picked
  // labels come first.
  exposition::TableSpec errors;
  errors.columns = {error_};
  errors.pickedLabels = {"error", "fstype"};
  // errorIndex computes positions from this order, fstypes first and errors after them, so the two
  // must change together.
  for (std::size_t i = 0; i < kVocabulary; ++i) errors.vocabulary.push_back({"", std::string(vocabularyEntry(i))});
  for (std::string_view e : ErrorTexts()) errors.vocabulary.push_back({std::string(e), std::string(kUnknownFsType)});
  errors.rows = layout.rows;
  errorTable_ = exposition::TableFrame::New(errors);
  // Encode tests table_ first, so dropping it makes every later call return false.
  if (!errorTable_) table_.reset();  // both or neither
  if (table_) errorAt_ = table_->FamiliesBefore(error_->fqName);
}

bool VolumeFrame::Encode(exposition::Format format, std::span<const VolumeStats> stats, std::string& out) const {
  if (!table_ || stats.size() != volumes_.size()) return false;
  // Each thread reuses its own buffers, so concurrent scrapes don't share them. Old contents do no
  // harm, because every element in use is overwritten below.
  thread_local std::vector<std::uint8_t> picked, errorPicked;
  thread_local std::vector<double> numbers, errorNumbers;
  const std::size_t columns = gauges_.size();
  picked.resize(stats.size());
  numbers.resize(stats.size() * columns);
  for (std::size_t i = 0; i < stats.size(); ++i) {
    picked[i] = vocabularyIndex(stats[i].fstype);
    if (picked[i] == kNotInTable) return false;
    // One volume's numbers lie side by side: with 11 columns, volume 2 starts at 22.
    values(stats[i], &numbers[i * columns], columns);
  }
  if (!errorTable_) return table_->Encode(format, {picked, numbers}, out);

  errorPicked.resize(stats.size());
  errorNumbers.resize(stats.size());
  for (std::size_t i = 0; i < stats.size(); ++i) {
    errorPicked[i] = errorIndex(stats[i]);
    if (errorPicked[i] == kNotInTable) return false;
    errorNumbers[i] = stats[i].error.empty() ? 0 : 1;
  }
  // The error family goes between the gauge families that sort before it and those after, which
  // takes three writes. If one fails, cutting back to this length removes the partial scrape but
  // keeps what the caller had already written.
  const std::size_t base = out.size();
  if (table_->Encode(format, {picked, numbers}, out, 0, errorAt_) &&
      errorTable_->Encode(format, {errorPicked, errorNumbers}, out) &&
      table_->Encode(format, {picked, numbers}, out, errorAt_)) {
    return true;
  }
  out.resize(base);
  return false;
}

void VolumeFrame::AppendSamples(std::span<const VolumeStats> stats, exposition::SampleSink& out) const {
  // Holds the largest set, seven gauges and four details.
  double v[11];
  const std::size_t columns = gauges_.size();
  for (std::size_t i = 0; i < stats.size() && i < volumes_.size(); ++i) {
    const exposition::LabelValues labels{volumes_[i]->Name, volumes_[i]->Path, stats[i].fstype};
    values(stats[i], v, columns);
    for (std::size_t k = 0; k < columns; ++k) out.push_back({gauges_[k], labels, v[k]});
    if (error_ != nullptr) {
      // A healthy volume gets a sample too, with value 0 and an empty error label.
      out.push_back({error_,
                     {volumes_[i]->Name, volumes_[i]->Path, stats[i].fstype, stats[i].error},
                     stats[i].error.empty() ? 0.0 : 1.0});
    }
  }
}

}  // namespace kestrine::volume
