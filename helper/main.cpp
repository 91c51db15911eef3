#include <cstdio>

int main() {
  std::fputs("com.zevaudio.vand.helper: started by the system only\n", stderr);
  return 64;
}
