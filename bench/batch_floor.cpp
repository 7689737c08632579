// The in-process floor of a batch: the system calls of one SetInfo on every
// file of a name list, one line a name, spread over N threads. Prints the
// seconds taken and the files per second.
//
//   batch_floor LIST JOBS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "floor.h"
#include "info_record.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: batch_floor LIST JOBS\n");
    return 2;
  }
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
