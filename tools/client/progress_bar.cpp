/*
 * Draws a labelled 30-cell bar on one line, overwriting it in place with a carriage return, and
 * erases it on finish() or destruction. A mutex serialises update() and finish(), and drawn_ makes
 * finish() do nothing when no bar was printed.
 */
#include "tools/client/progress_bar.h"

namespace veltramonic::client {

namespace {
constexpr size_t kWidth = 30;
}

ProgressBar::ProgressBar(std::FILE* out, bool enabled, std::string label)
    : out_(out), enabled_(enabled), label_(std::move(label)) {}

ProgressBar::~ProgressBar() {
  finish();
}

void ProgressBar::update(size_t done, size_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_ || total == 0) {
    return;
  }
  // For example, done 5 of total 20 fills 5*30/20 = 7 cells. Any done at or past total fills all
  // 30.
  const size_t filled = done >= total ? kWidth : done * kWidth / total;
  const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
  std::fprintf(out_, "\r%s [%s] %zu/%zu", label_.c_str(), bar.c_str(), done, total);
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

}  // namespace veltramonic::client
