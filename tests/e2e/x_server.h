#pragma once
// A private X server for the end-to-end tests.
#include <string>

#include "support/child_process.h"

namespace postern::testing {

// An Xvfb on a display number it picks itself (-displayfd), so test programs can run side by
// side. Stopped with the object.
class XServer {
 public:
  bool start();
  const std::string& display() const { return display_; }

 private:
  ChildProcess server_;
  std::string display_;
};

}  // namespace postern::testing
