// The floor of the agent's pass with no services, as a process of its own:
// the reads of one host sample (bench/host_floor.h) once a second, on the
// second, until it is stopped. bench/measure-pass-cpu.sh runs it beside the
// agent and compares the CPU both spend.
//
//   host_floor_loop [proc root]

#include <chrono>
#include <string>
#include <thread>

#include "bench/host_floor.h"

int main(int argc, char** argv) {
  verdanth::bench::HostReadFloor floor(argc > 1 ? argv[1] : "/proc");
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(1);
    std::this_thread::sleep_until(next);
    floor.run();
  }
}
