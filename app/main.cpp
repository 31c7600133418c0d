/*
 * Hands the whole command line to RunProgram; main then returns zero.
 */
#include "app/program.h"

int main(int argc, char** argv) {
  app::RunProgram(argc, argv);
}
