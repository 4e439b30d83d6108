// gatewright-cli: the headless front-end.
#include "cli/cli.h"

int main(int argc, char** argv) { return gw::cli::runCli(argc, argv); }
