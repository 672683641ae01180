#pragma once
// Makes an in-memory logger the default logger for the life of the object, at debug level.
// It also notes which lines a flush followed.
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("[%l] %v");
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const {
    std::lock_guard<std::mutex> lock(sink_->guard());
    return sink_->out.str();
  }
  // Lines that contain `part`.
  size_t count(const std::string& part) const {
    std::istringstream in(text());
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }
  // True when every line that contains `part` was flushed before the next line was logged
  // (false when no line contains it).
  bool flushedAfter(const std::string& part) const {
    std::lock_guard<std::mutex> lock(sink_->guard());
    bool any = false;
    for (size_t i = 0; i < sink_->lines.size(); ++i)
      if (sink_->lines[i].find(part) != std::string::npos) {
        if (!sink_->flushed[i]) return false;
        any = true;
      }
    return any;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::ostringstream out;
    std::vector<std::string> lines;
    std::vector<bool> flushed;  // by line: a flush came before the next line
    std::mutex& guard() { return mutex_; }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t formatted;
      formatter_->format(msg, formatted);
      const std::string line(formatted.data(), formatted.size());
      out << line;
      lines.push_back(line);
      flushed.push_back(false);
    }
    void flush_() override {
      if (!flushed.empty()) flushed.back() = true;
    }
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};
