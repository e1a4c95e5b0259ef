#include <cstdio>

int main() {
  std::puts("VORQLogger");
  return 0;
}
