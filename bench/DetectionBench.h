// The detection part of the engine benchmark: the CPU of one analysed picture (motion, and faces
// on a picture with motion), and a recording run of many demo cameras with detection off, with
// motion, and with motion and faces, each in a child of its own. Prints figures.
#pragma once
#include "bench/BenchRuns.h"

#include <string>

namespace bench {

void RunDetectionCase(const Options& opt, const std::string& cacheDir);

}  // namespace bench
