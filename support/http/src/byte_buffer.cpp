#include "support/byte_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace support {
namespace {

// Large pages are 2 MiB on x86-64; rounding to them lets a whole block be backed by them.
constexpr std::size_t GRAIN = std::size_t{2} << 20;

std::size_t rounded(std::size_t size) {
  return (size + GRAIN - 1) / GRAIN * GRAIN;
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    ByteBuffer old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (data_) munmap(data_, capacity_);
}

bool ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  if (capacity > SIZE_MAX - GRAIN) return false;
  const std::size_t grown = rounded(capacity);
  void* block =
      data_ ? mremap(data_, capacity_, grown, MREMAP_MAYMOVE)
            : mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  // Only advice: where large pages are off, the block works the same with small ones.
  madvise(block, grown, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(block);
  capacity_ = grown;
  return true;
}

bool ByteBuffer::append(const void* bytes, std::size_t length) {
  if (length == 0) return true;
  if (length > capacity_ - size_) {
    if (length > SIZE_MAX - size_) return false;
    // Doubling only reserves addresses; pages become resident as they are written.
    const std::size_t needed = size_ + length;
    if (!reserve(needed > SIZE_MAX / 2 ? needed : std::max(needed, capacity_ * 2))) return false;
  }
  std::memcpy(data_ + size_, bytes, length);
  size_ += length;
  return true;
}

}  // namespace support
