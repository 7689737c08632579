// A one-line progress bar on standard error: files done, rate and time left.
#pragma once

#include <chrono>
#include <cstddef>

namespace quillmark::tool {

class ProgressBar {
 public:
  ProgressBar(std::size_t total, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws for `done` files finished, at most a few times a second.
  void Update(std::size_t done);
  // Removes the bar so that a message can take its line; the next Update
  // draws it again.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;

  std::size_t m_total;
  bool m_enabled;
  bool m_drawn = false;
  int m_width = 0;
  std::size_t m_lastLength = 0;  // columns the bar took when last drawn
  Clock::time_point m_start;
  Clock::time_point m_lastDraw;
};

}  // namespace quillmark::tool
