#include "app/device_search.h"

#include <algorithm>

namespace tessel {

void DeviceSearch::Start(int first, int last) {
  first_ = first;
  last_ = last;
  current_ = first - 1;
  probing_ = false;
  finished_ = false;
  found_.clear();
  master_.SetSearchMode(true);
}

void DeviceSearch::Stop() {
  master_.SetSearchMode(false);
  probing_ = false;
}

uint8_t DeviceSearch::NextSearchAddress() {
  ++current_;
  probing_ = true;
  if (current_ > last_) {
    master_.SetSearchMode(false);  // inside the scheduler's step: no catching up around it
    probing_ = false;
    finished_ = true;
  }
  return static_cast<uint8_t>(current_);
}

void DeviceSearch::DeviceFound(uint8_t address) {
  // Only an answer to this search's probe counts: the scheduler reports any accepted answer while
  // the mode is on, including one to a device-list request that was still outstanding when the
  // search started.
  if (!probing_ || address != current_) return;
  const auto at = std::lower_bound(found_.begin(), found_.end(), int{address});
  if (at != found_.end() && *at == address) return;
  found_.insert(at, address);
  if (OnFound) OnFound(address);
}

}  // namespace tessel
