// The parts of MappedFile that are the same on every system: ownership moves with
// the object; release() (per system) gives the mapping and the file back.
#include "platform/mapped_file.h"

#include <utility>

namespace upd::platform {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      mapping_(std::exchange(other.mapping_, 0)),
      writable_(other.writable_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    handle_ = std::exchange(other.handle_, -1);
    mapping_ = std::exchange(other.mapping_, 0);
    writable_ = other.writable_;
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

}  // namespace upd::platform
