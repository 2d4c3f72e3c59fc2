// The command-line client over the cloud client library.
#pragma once

#include <string>

namespace skevo {

// "ERROR_NAME (code): sentence." for a last-error code.
std::string DescribeError(unsigned code);

// Runs one command; returns the exit status (0 or 1).
int Run(int argc, char** argv);

}  // namespace skevo
