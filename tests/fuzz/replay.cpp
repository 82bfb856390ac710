// SPDX-License-Identifier: Apache-2.0
// Runs a fuzz target over the files of its corpus, as `make check` does
// under the address and undefined-behaviour sanitizers without libFuzzer:
// each input that ever found a fault, or that reaches a path worth
// keeping, goes through the target again.
//
//   replay_TARGET FOLDER...
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    DIR* folder = opendir(argv[i]);
    if (folder == nullptr) {
      std::perror(argv[i]);
      return 1;
    }
    while (const dirent* entry = readdir(folder)) {
      const std::string path = std::string{argv[i]} + "/" + entry->d_name;
      if (entry->d_name[0] == '.') {
        continue;
      }
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (file == nullptr) {
        std::perror(path.c_str());
        return 1;
      }
      std::vector<std::uint8_t> bytes;
      for (int c = 0; (c = std::getc(file)) != EOF;) {
        bytes.push_back(static_cast<std::uint8_t>(c));
      }
      std::fclose(file);
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
    closedir(folder);
  }
  // A corpus that replays nothing checks nothing.
  if (replayed == 0) {
    std::fputs("not ok: no input in the corpus\n", stderr);
    return 1;
  }
  std::printf("ok: %zu inputs replayed\n", replayed);
  return 0;
}
