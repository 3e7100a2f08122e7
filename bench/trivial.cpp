// Baseline for peak resident memory: a C++ program that does nothing.
#include <cstdio>

int main() {
  return std::puts("") < 0;
}
