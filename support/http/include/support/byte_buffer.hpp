#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace support {

// Bytes held in one block of memory mapped for them alone, for bodies of up to gigabytes. The
// block grows by remapping, so growing never copies the bytes or holds them twice, and the
// system may back it with large pages, so that filling it costs few page faults. Only what was
// written becomes resident.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Room for at least `capacity` bytes in all; false when no memory could be had.
  bool reserve(std::size_t capacity);
  // False, with nothing appended, when no memory could be had.
  bool append(const void* bytes, std::size_t length);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace support
