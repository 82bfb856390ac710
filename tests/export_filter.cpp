// SPDX-License-Identifier: Apache-2.0
// Writes a seccomp filter, as the BPF program the kernel loads, to standard
// output, for tools that take one ready-made (bwrap --seccomp FD).
//
//   export_filter [--arch ARCH]... DEFAULT [SYSCALL=ACTION]...
//
// An action is "allow", "kill" (the whole process, by SIGSYS), "trap" (a
// SIGSYS that the process may handle) or an error number for the call to
// return. The filter is for this machine's
// architecture, or for each ARCH (a libseccomp name: x86_64, x86, x32,
// aarch64, arm), the same rules with each architecture's call numbers; a
// call from any other architecture kills.

#include <seccomp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool parse_action(const std::string& word, uint32_t& action) {
  if (word == "allow") {
    action = SCMP_ACT_ALLOW;
    return true;
  }
  if (word == "kill") {
    action = SCMP_ACT_KILL_PROCESS;
    return true;
  }
  if (word == "trap") {
    action = SCMP_ACT_TRAP;
    return true;
  }
  char* end = nullptr;
  const unsigned long e = std::strtoul(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || e > 4094) return false;
  action = SCMP_ACT_ERRNO(e);
  return true;
}

int usage() {
  std::fputs(
      "usage: export_filter [--arch ARCH]... DEFAULT [SYSCALL=ACTION]...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::vector<uint32_t> arches;
  while (argc > first + 1 && std::string(argv[first]) == "--arch") {
    const uint32_t arch = seccomp_arch_resolve_name(argv[first + 1]);
    if (arch == 0) return usage();
    arches.push_back(arch);
    first += 2;
  }
  uint32_t fallback = 0;
  if (argc <= first || !parse_action(argv[first], fallback)) return usage();
  scmp_filter_ctx ctx = seccomp_init(fallback);
  if (ctx == nullptr) return 1;
  int status = 0;
  bool native = arches.empty();
  for (const uint32_t arch : arches) {
    if (arch == seccomp_arch_native()) {
      native = true;
    } else if (seccomp_arch_add(ctx, arch) != 0) {
      status = 1;
    }
  }
  if (!native && seccomp_arch_remove(ctx, SCMP_ARCH_NATIVE) != 0) status = 1;
  for (int i = first + 1; i < argc && status == 0; ++i) {
    const std::string rule = argv[i];
    const auto eq = rule.find('=');
    uint32_t action = 0;
    // Named by this machine's number: libseccomp puts each rule into the
    // filter with the number the call has on the filter's architecture.
    const int nr =
        eq == std::string::npos
            ? __NR_SCMP_ERROR
            : seccomp_syscall_resolve_name(rule.substr(0, eq).c_str());
    if (nr == __NR_SCMP_ERROR || !parse_action(rule.substr(eq + 1), action) ||
        seccomp_rule_add(ctx, action, nr, 0) != 0) {
      std::fprintf(stderr, "export_filter: bad rule %s\n", argv[i]);
      status = 2;
    }
  }
  if (status == 0 && seccomp_export_bpf(ctx, 1) != 0) status = 1;
  seccomp_release(ctx);
  return status;
}
