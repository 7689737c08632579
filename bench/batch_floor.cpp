// The in-process floor of a batch: the system calls of one SetInfo on every
// file of a name list, one line a name, spread over N threads, as a naive
// loop of bare calls makes them. With "own-tables" each thread first gets
// a descriptor table of its own (unshare(CLONE_FILES)), as the tool's
// workers do. Prints the seconds its loop took and the files per second;
// bench/batch.sh times the whole process, as it times the tool.
//
//   batch_floor LIST JOBS [own-tables]
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "floor.h"
#include "record/info_record.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "own-tables")) {
    std::fprintf(stderr, "usage: batch_floor LIST JOBS [own-tables]\n");
    return 2;
  }
  const bool ownTables = argc == 4;
  std::vector<std::string> files;
  std::ifstream list(argv[1]);
  for (std::string line; std::getline(list, line);) files.push_back(line);
  const int jobs = std::atoi(argv[2]);
  if (files.empty() || jobs < 1) {
    std::fprintf(stderr, "batch_floor: no files, or no jobs\n");
    return 2;
  }
  const quillmark::RecordBytes record = quillmark::EncipherRecord("batch", "batch record", quillmark::KeystreamFor(nullptr));

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; ++j) {
    threads.emplace_back([&] {
      if (ownTables && ::unshare(CLONE_FILES) != 0) ++failed;
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        if (!FloorCall(files[i].c_str(), record.data(), true)) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %.1f\n", seconds, static_cast<double>(files.size()) / seconds);
  if (failed != 0) {
    std::fprintf(stderr, "batch_floor: %zu files failed\n", failed.load());
    return 1;
  }
  return 0;
}
