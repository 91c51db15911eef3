#include <cstdio>

int main() {
  std::puts("ZEV VAND");
  return 0;
}
