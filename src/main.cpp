#include <iostream>

#include "el_main.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  return cheb2d::run(std::cin, std::cout, std::cerr);
}
