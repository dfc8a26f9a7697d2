#include "app/process.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>

namespace moravik {

int report_fatal(std::string_view message, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(detail.size()), detail.data());
  return 1;
}

void make_process_private() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // Not dumpable also closes /proc/PID/mem and ptrace to the user's other processes,
  // which could otherwise read the data key out of a running Moravik.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::umask(077);
}

}  // namespace moravik
