/*
 * Passes the command line unchanged to vantrel_main; any value it returns becomes the exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return vantrel::vantrel_main(argc, argv); }
