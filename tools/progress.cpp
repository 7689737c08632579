#include "progress.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform.h"

namespace quillmark::tool {
namespace {

// Shortest time between two redraws; more often only costs output.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Columns assumed when the terminal does not tell its width.
constexpr int kDefaultWidth = 80;
// Columns the bar itself takes at most; the counts and times follow it.
constexpr int kMaxBarWidth = 30;
// The rate and the time left are shown only from a fair sample on: the
// first files of a batch run at the speed of cold caches, or of a burst of
// small files, and a time left guessed from them misleads.
constexpr double kSampleSeconds = 1.0;
constexpr std::size_t kSampleFiles = 10;

std::string Duration(double seconds) {
  const long long total = std::llround(seconds);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

ProgressBar::ProgressBar(std::size_t total, bool enabled)
    : m_total(total), m_enabled(enabled && total > 0), m_start(Clock::now()), m_lastDraw() {
  if (m_enabled) {
    m_width = StderrTerminalWidth();
    if (m_width <= 0) m_width = kDefaultWidth;
  }
}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Update(std::size_t done) {
  if (!m_enabled) return;
  const auto now = Clock::now();
  if (m_drawn && done < m_total && now - m_lastDraw < kRedrawInterval) return;
  m_lastDraw = now;

  const double elapsed = std::chrono::duration<double>(now - m_start).count();
  const bool sampled = elapsed >= kSampleSeconds && done >= kSampleFiles;
  const double rate = sampled ? static_cast<double>(done) / elapsed : 0;
  std::string counts = " " + std::to_string(done) + "/" + std::to_string(m_total) + " files";
  if (rate > 0) {
    counts += "  " + std::to_string(static_cast<long long>(rate)) + "/s  " +
              Duration(static_cast<double>(m_total - done) / rate) + " left";
  }
  // Stay one column short of the edge so the terminal never wraps the line.
  const int room = m_width - 1 - static_cast<int>(counts.size()) - 2;
  const int barWidth = room < kMaxBarWidth ? room : kMaxBarWidth;
  std::string line = "\r";
  if (barWidth > 0) {
    const auto filled = static_cast<int>(static_cast<double>(barWidth) * static_cast<double>(done) /
                                         static_cast<double>(m_total));
    line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]";
  }
  line += counts;
  // Spaces, not a terminal escape, cover what a longer earlier line left.
  const std::size_t length = line.size() - 1;
  if (length < m_lastLength) line += std::string(m_lastLength - length, ' ');
  m_lastLength = length;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  m_drawn = true;
}

void ProgressBar::Clear() {
  if (!m_drawn) return;
  const std::string blank = "\r" + std::string(m_lastLength, ' ') + "\r";
  std::fputs(blank.c_str(), stderr);
  m_lastLength = 0;
  std::fflush(stderr);
  m_drawn = false;
}

}  // namespace quillmark::tool
