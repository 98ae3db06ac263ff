#include "core/common/rotating_file_sink_with_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>

namespace veltramonic {
namespace {

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

rotating_file_sink_with_header::rotating_file_sink_with_header(std::string base_filename,
                                                               std::string extension,
                                                               size_t max_size, size_t max_files,
                                                               const std::string& header)
    : base_filename_(std::move(base_filename)),
      extension_(std::move(extension)),
      filename_(calc_filename(base_filename_, 0, extension_)),
      max_size_(max_size),
      max_files_(max_files),
      header_line_(header + "\r\n") {
  if (max_size_ == 0) {
    spdlog::throw_spdlog_ex("rotating sink constructor: max_size arg cannot be zero");
  }
  open_(false);
}

rotating_file_sink_with_header::~rotating_file_sink_with_header() {
  close_();
}

std::string rotating_file_sink_with_header::calc_filename(const std::string& base_filename,
                                                          size_t index,
                                                          const std::string& extension) {
  if (index == 0) {
    return base_filename + "." + extension;
  }
  return base_filename + "." + std::to_string(index) + "." + extension;
}

void rotating_file_sink_with_header::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (fd_ < 0) {
    // A failed rotation could not reopen the file; try again for every line.
    open_(false);
  }
  const size_t size = formatted.size();
  // A file that already holds something and cannot take the whole line is closed: padded
  // with spaces to exactly the block size, then rotated. The test is on "holds something"
  // rather than on the position being below the block size, so that a file that was already
  // at or above the maximum when this process opened it (an older run, another build) is
  // rotated away intact before the first line, and so that a line longer than a whole block
  // goes into a fresh file with its header instead of rotating twice.
  if (position_ > 0 && position_ + size > max_size_) {
    if (position_ < max_size_) {
      const std::string padding(max_size_ - position_, ' ');
      write_(padding.data(), padding.size());
    }
    rotate_();
  }
  if (position_ == 0) {
    spdlog::memory_buf_t block;
    block.append(header_line_.data(), header_line_.data() + header_line_.size());
    block.append(formatted.data(), formatted.data() + formatted.size());
    write_(block.data(), block.size());
  } else {
    write_(formatted.data(), formatted.size());
  }
}

void rotating_file_sink_with_header::open_(bool truncate) {
  close_();
  // Private lines may end up in the file: it is created for the owner alone.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd = ::open(filename_.c_str(), flags, 0600);
  if (fd < 0) {
    int error = errno;
    spdlog::throw_spdlog_ex("Failed opening file " + filename_ + " for writing", error);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    spdlog::throw_spdlog_ex("Failed opening file " + filename_ + " for writing", error);
  }
  // A file left by an older build or made by hand may be readable by others: it is about to
  // receive this process's lines, so it becomes the owner's alone. A file someone else owns
  // cannot be changed; it is written all the same, as before.
  if ((info.st_mode & 0777) != 0600) {
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
  }
  fd_ = fd;
  position_ = static_cast<size_t>(info.st_size);
}

void rotating_file_sink_with_header::close_() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void rotating_file_sink_with_header::rotate_() {
  close_();
  for (size_t index = max_files_; index > 0; --index) {
    const std::string source = calc_filename(base_filename_, index - 1, extension_);
    if (!pathExists(source)) {
      continue;
    }
    const std::string target = calc_filename(base_filename_, index, extension_);
    std::string failure;
    int error = 0;
    if (pathExists(target) && std::remove(target.c_str()) != 0) {
      error = errno;
      failure = "rotating_file_sink: failed removing " + target;
    } else if (std::rename(source.c_str(), target.c_str()) != 0) {
      error = errno;
      failure = "rotating_file_sink: failed renaming " + source + " to " + target;
    }
    if (!failure.empty()) {
      // Start the current file afresh anyway, as spdlog's own rotating sink does: a file that
      // cannot be rotated must still not grow without bound.
      try {
        open_(true);
      } catch (const spdlog::spdlog_ex&) {
        // The next line tries to open it again and reports that failure itself.
      }
      spdlog::throw_spdlog_ex(failure, error);
    }
  }
  open_(true);
}

void rotating_file_sink_with_header::write_(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      int error = errno;
      if (error == EINTR) {
        continue;
      }
      spdlog::throw_spdlog_ex("Failed writing to file " + filename_, error);
    }
    position_ += static_cast<size_t>(written);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace veltramonic
