// gatewright: the desktop program.
#include "main/app.h"

int main(int argc, char** argv) { return gw::app::runGatewright(argc, argv); }
