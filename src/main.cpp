/*
 * Runs one shot from standard input; when the progress display is active, output, errors and step
 * reports go through it.
 */
#include <iostream>

#include "el_main.hpp"
#include "progress.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  cheb2d::TerminalProgress progress;
  if (!progress.active()) return cheb2d::run(std::cin, std::cout, std::cerr);
  cheb2d::RunOptions options;
  options.on_step = progress.on_step();
  const int status = cheb2d::run(std::cin, progress.console(), progress.errors(), options);
  progress.finish();
  return status;
}
