/*
 * Passes the command line to `moravik::run`, whose result becomes the exit status.
 */
#include "run.h"

int main(int argc, char** argv) {
  return moravik::run(argc, argv);
}
