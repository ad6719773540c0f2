#include "volume/volume_frame.hpp"

#include <utility>

#include "volume/fs_type_names.hpp"
#include "volume/volume_collector.hpp"

namespace kestrine::volume {

namespace {

// 2^-30 is exact in double precision, so multiplying gives the same result as
// dividing by 1073741824.
constexpr double kPerGigabyte = 1.0 / 1073741824.0;

constexpr std::size_t kVocabulary = fsTypeNames.size() + 1;  // the table and "unknown"
constexpr std::uint8_t kNotInTable = 255;

std::string_view vocabularyEntry(std::size_t i) {
  return i < fsTypeNames.size() ? fsTypeNames[i].name : kUnknownFsType;
}

// Index of an fstype in the vocabulary. GetVolumeStats hands out the table's
// own views, so comparing addresses nearly always settles it.
std::uint8_t vocabularyIndex(std::string_view fstype) {
  for (std::size_t i = 0; i < kVocabulary; ++i) {
    if (vocabularyEntry(i).data() == fstype.data() && vocabularyEntry(i).size() == fstype.size()) {
      return static_cast<std::uint8_t>(i);
    }
  }
  for (std::size_t i = 0; i < kVocabulary; ++i) {
    if (vocabularyEntry(i) == fstype) return static_cast<std::uint8_t>(i);
  }
  return kNotInTable;
}

void values(const VolumeStats& s, double* out) {
  out[0] = s.total;
  out[1] = s.used;
  out[2] = s.free;
  out[3] = s.ratio;
  out[4] = s.total * kPerGigabyte;
  out[5] = s.used * kPerGigabyte;
  out[6] = s.free * kPerGigabyte;
}

}  // namespace

VolumeFrame::VolumeFrame(const VolumeDescs& descs, std::vector<const VolumeOption*> volumes)
    : descs_(descs), volumes_(std::move(volumes)) {
  exposition::TableSpec layout;
  layout.columns.assign(descs_.begin(), descs_.end());
  layout.pickedLabel = "fstype";
  for (std::size_t i = 0; i < kVocabulary; ++i) layout.vocabulary.emplace_back(vocabularyEntry(i));
  layout.rows.reserve(volumes_.size());
  for (const VolumeOption* v : volumes_) layout.rows.push_back({v->Name, v->Path});
  table_ = exposition::TableFrame::New(layout);
}

bool VolumeFrame::Encode(exposition::Format format, std::span<const VolumeStats> stats, std::string& out) const {
  if (!table_ || stats.size() != volumes_.size()) return false;
  thread_local std::vector<std::uint8_t> picked;
  thread_local std::vector<double> numbers;
  picked.resize(stats.size());
  numbers.resize(stats.size() * descs_.size());
  for (std::size_t i = 0; i < stats.size(); ++i) {
    picked[i] = vocabularyIndex(stats[i].fstype);
    if (picked[i] == kNotInTable) return false;
    values(stats[i], &numbers[i * descs_.size()]);
  }
  return table_->Encode(format, {picked, numbers}, out);
}

void VolumeFrame::AppendSamples(std::span<const VolumeStats> stats, exposition::SampleSink& out) const {
  double v[7];
  for (std::size_t i = 0; i < stats.size() && i < volumes_.size(); ++i) {
    const exposition::LabelValues labels{volumes_[i]->Name, volumes_[i]->Path, stats[i].fstype};
    values(stats[i], v);
    for (std::size_t k = 0; k < descs_.size(); ++k) out.push_back({descs_[k], labels, v[k]});
  }
}

}  // namespace kestrine::volume
