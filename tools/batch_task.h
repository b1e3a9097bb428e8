#pragma once
// One input of a batch on its way through triage and conversion, and how it
// ended.

#include <cstddef>
#include <string>

#include "tools/batch_report.h"
#include "tools/input_list.h"

namespace reelmill {

struct Task {
  std::size_t number = 0;  // 1-based position in the whole list
  InputItem item;
  std::string folder;  // where its outputs go, ends in '/'
  std::string output;  // the output file, or the first file of the sequence
  // How messages and the report name the input and the output ("-" for the
  // standard streams); empty: their paths.
  std::string inputShown;
  std::string outputShown;
  std::string ShownInput() const { return inputShown.empty() ? item.path : inputShown; }
  std::string ShownOutput() const { return outputShown.empty() ? output : outputShown; }
  ReportLine line;
};

}  // namespace reelmill
