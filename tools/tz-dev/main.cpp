// Developer and test harness: drives the back end without a window.
#include <cstdio>
#include <string>

// Subcommands; each gets its own name as argv[0].
int cmd_init(int argc, char** argv);
int cmd_invoke(int argc, char** argv);
int cmd_script(int argc, char** argv);
int cmd_commands(int argc, char** argv);
int cmd_serve(int argc, char** argv);
int cmd_host(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tz-dev <init|invoke|script|commands|serve|host> ...\n");
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "init") return cmd_init(argc - 1, argv + 1);
  if (cmd == "invoke") return cmd_invoke(argc - 1, argv + 1);
  if (cmd == "script") return cmd_script(argc - 1, argv + 1);
  if (cmd == "commands") return cmd_commands(argc - 1, argv + 1);
  if (cmd == "serve") return cmd_serve(argc - 1, argv + 1);
  if (cmd == "host") return cmd_host(argc - 1, argv + 1);
  std::fprintf(stderr, "tz-dev: unknown command %s\n", argv[1]);
  return 2;
}
