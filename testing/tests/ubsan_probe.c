// A program with undefined behaviour on purpose (a signed overflow that depends on its input),
// run by the ubsan_report test in a child shell.
#include <limits.h>
#include <stdio.h>

int main(int argc, char** argv) {
  (void)argv;
  int x = INT_MAX;
  x += argc;
  printf("%d\n", x);
  return 0;
}
