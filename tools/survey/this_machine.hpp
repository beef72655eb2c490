// What a survey's programs say about the machine they run on.
#pragma once

#include <string>

namespace cheb2d::survey {

// The machine's name, for messages and the records of shots.
std::string host_name();

// The processors this process may run on, at least 1.
int processor_count();

}  // namespace cheb2d::survey
