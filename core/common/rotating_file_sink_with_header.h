#pragma once

// The log file: a size-rotated file whose every part begins with a header line. Each file is
// padded with spaces to exactly the maximum size before the next one is started, so a reader
// can tell the blocks apart and every file can be read on its own.

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace veltramonic {

class rotating_file_sink_with_header final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (or creates) "<base_filename>.<extension>" for appending, readable and writable by
  // its owner only (an existing file's mode is narrowed to that). `max_files` rotated files are
  // kept: "<base_filename>.1.<extension>" is the most recent. Throws spdlog::spdlog_ex when the
  // file cannot be opened.
  rotating_file_sink_with_header(std::string base_filename, std::string extension, size_t max_size,
                                 size_t max_files, const std::string& header);
  ~rotating_file_sink_with_header() override;

  // "<base>.<extension>" for index 0, "<base>.<index>.<extension>" for the rotated files.
  static std::string calc_filename(const std::string& base_filename, size_t index,
                                   const std::string& extension);
  const std::string& filename() const { return filename_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  // Every line reaches the file with its own write(2): there is nothing left to flush.
  void flush_() override {}

 private:
  void open_(bool truncate);
  void close_();
  void rotate_();
  void write_(const char* data, size_t size);

  const std::string base_filename_;
  const std::string extension_;
  const std::string filename_;
  const size_t max_size_;
  const size_t max_files_;
  const std::string header_line_;
  int fd_ = -1;
  // Bytes in the current file; the file is only ever written through this sink.
  size_t position_ = 0;
};

}  // namespace veltramonic
