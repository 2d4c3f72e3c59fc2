/*
 * Passes the arguments to Run and exits with its status.
 */
#include "examples/skevo/skevo_cli.h"

int main(int argc, char** argv) { return skevo::Run(argc, argv); }
