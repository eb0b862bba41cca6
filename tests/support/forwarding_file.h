// A RawFile that hands every call on to another: a test's file overrides
// only the calls it watches or breaks and passes the rest through.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace tovrank::test {

class ForwardingFile : public RawFile {
 public:
  explicit ForwardingFile(std::unique_ptr<RawFile> file) : file_(std::move(file)) {}

  std::int64_t read(void* buffer, std::size_t size) override { return file_->read(buffer, size); }
  std::int64_t write(const void* buffer, std::size_t size) override {
    return file_->write(buffer, size);
  }
  std::int64_t seek(std::int64_t offset, Whence whence) override {
    return file_->seek(offset, whence);
  }
  int lock_exclusive() override { return file_->lock_exclusive(); }
  int try_lock_exclusive() override { return file_->try_lock_exclusive(); }
  int sync() override { return file_->sync(); }
  int identity(FileIdentity& id) override { return file_->identity(id); }
  int close() override { return file_->close(); }

 private:
  std::unique_ptr<RawFile> file_;
};

}  // namespace tovrank::test
