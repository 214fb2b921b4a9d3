// Developer and test harness: drives the back end without a window.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tz-dev <init|invoke|script|commands|serve> ...\n");
    return 2;
  }
  std::fprintf(stderr, "tz-dev: unknown command %s\n", argv[1]);
  return 2;
}
