// tessaly-comic-mcp: started by an AI client, serves MCP on standard input and output and forwards every tool
// call to the running desktop program.
#include "server.hpp"

int main() {
  return tessaly_zoriv_mcp::bridge_main();
}
