/*
 * Passes the command line to run_app and returns its result as the exit status.
 */
#include "wiring/app_entry.hpp"

int main(int argc, char** argv) { return tavro::run_app(argc, argv); }
