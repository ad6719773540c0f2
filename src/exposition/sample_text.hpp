#pragma once

// The one-line text form of a sample that gathering errors quote.

#include <string>

#include "exposition/family_desc.hpp"
#include "exposition/metric.hpp"

namespace kestrine::exposition {

// For example `label:{name:"fstype" value:"ext4"} label:{name:"name" value:"root"} gauge:{value:1}`:
// the labels in name order, then the value under its type's name.
std::string SampleText(const FamilyDesc& fd, const Sample& s);

}  // namespace kestrine::exposition
