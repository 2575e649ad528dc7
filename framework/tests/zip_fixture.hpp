#pragma once

// ZIP archives made in memory for the tests of installers.

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

namespace framework::test {

struct ZipEntry {
  std::string name;
  std::string content;
  bool symlink = false;  // `content` is then the link's target
};

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  std::vector<std::uint8_t> buffer(1 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& entry : entries) {
    archive_entry* header = archive_entry_new();
    archive_entry_set_pathname(header, entry.name.c_str());
    if (entry.symlink) {
      archive_entry_set_filetype(header, AE_IFLNK);
      archive_entry_set_symlink(header, entry.content.c_str());
      archive_entry_set_size(header, 0);
    } else {
      archive_entry_set_filetype(header, AE_IFREG);
      archive_entry_set_size(header, static_cast<la_int64_t>(entry.content.size()));
    }
    archive_entry_set_perm(header, 0755);
    archive_write_header(writer, header);
    if (!entry.symlink) archive_write_data(writer, entry.content.data(), entry.content.size());
    archive_entry_free(header);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  buffer.resize(used);
  return buffer;
}

// An archive of one stored entry whose headers (ZIP64) declare `declared` bytes unpacked, whatever
// `content` holds.
inline std::vector<std::uint8_t> make_zip_declaring(const std::string& name,
                                                    const std::string& content,
                                                    std::uint64_t declared) {
  std::vector<std::uint8_t> out;
  const auto put = [&out](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  std::uint32_t crc = 0xffffffff;
  for (unsigned char c : content) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
  }
  crc ^= 0xffffffff;
  // The ZIP64 extra field: both sizes, unpacked first.
  const auto extra = [&] {
    put(0x0001, 2);
    put(16, 2);
    put(declared, 8);
    put(content.size(), 8);
  };
  // The fields that the local and the central header share, from the version needed on.
  const auto common = [&] {
    put(45, 2);    // version needed: ZIP64
    put(0, 2);     // flags
    put(0, 2);     // stored
    put(0, 2);     // time
    put(0x21, 2);  // date: 1980-01-01
    put(crc, 4);
    put(0xffffffff, 4);  // sizes in the extra field
    put(0xffffffff, 4);
    put(name.size(), 2);
    put(20, 2);  // extra field length
  };
  put(0x04034b50, 4);
  common();
  out.insert(out.end(), name.begin(), name.end());
  extra();
  out.insert(out.end(), content.begin(), content.end());
  const std::size_t central = out.size();
  put(0x02014b50, 4);
  put(45, 2);  // made by
  common();
  put(0, 2);  // comment length
  put(0, 2);  // disk
  put(0, 2);  // internal attributes
  put(0, 4);  // external attributes
  put(0, 4);  // offset of the local header
  out.insert(out.end(), name.begin(), name.end());
  extra();
  const std::size_t central_size = out.size() - central;
  put(0x06054b50, 4);
  put(0, 2);
  put(0, 2);
  put(1, 2);
  put(1, 2);
  put(central_size, 4);
  put(central, 4);
  put(0, 2);
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace framework::test
