// The device search: the scheduler, in search mode, asks it which address to probe next and tells
// it which address answered. It walks a range of bus addresses once, each probed as the scheduler
// probes (the same frames, the same waits), and keeps the addresses that answered their own probe.
// The search window and the service's --scan both run it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "comm/comm_master.h"

namespace tessel {

class DeviceSearch : public SearchHooks {
 public:
  explicit DeviceSearch(TCommMaster& master) : master_(master) {}

  // Starts probing first..last (search mode on); what an earlier search found is forgotten. The
  // caller installs the hooks (the master's SearchHooks) and catches the host up around it.
  void Start(int first, int last);
  // Search mode off; what was found stays.
  void Stop();
  // The last address of the range may move while the search runs (the window's spin box).
  void SetLast(int last) { last_ = last; }

  // SearchHooks. Past the last address the search ends itself (search mode off).
  uint8_t NextSearchAddress() override;
  void DeviceFound(uint8_t address) override;

  bool Finished() const { return finished_; }
  int First() const { return first_; }
  int Last() const { return last_; }
  // The address handed out last (being probed while the search runs).
  int Current() const { return current_; }
  // The addresses that answered, ascending, each once.
  const std::vector<int>& Found() const { return found_; }
  // Told of each address the first time it answered.
  std::function<void(int address)> OnFound;

 private:
  TCommMaster& master_;
  int first_ = 1;
  int last_ = 1;
  int current_ = 0;
  bool probing_ = false;  // current_ is being probed in the running search
  bool finished_ = false;
  std::vector<int> found_;
};

}  // namespace tessel
