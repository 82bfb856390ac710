// SPDX-License-Identifier: Apache-2.0
// The first process of the pods that the CRI test runs: it holds the pod's
// namespaces until the runtime stops the pod, as a node's pause image does.
// Being its pid namespace's init, it gets no signal it has no handler for.
#include <unistd.h>

#include <csignal>

namespace {
void stop(int /*signal*/) { _exit(0); }
}  // namespace

int main() {
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  for (;;) pause();
}
