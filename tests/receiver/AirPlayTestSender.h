#pragma once
// The receiver tests speak to the client's own receiver through the simulator's sender
// (tools/receiver-sim/airplay), and sign with a key of their own.
#include "SimAirPlaySender.h"

#include <string>

namespace quorix::airplay::test {

using namespace quorix::sim::airplay;

// A receiver key made once per test process (in the test's own config folder).
const std::string& testKeyPem();

} // namespace quorix::airplay::test
