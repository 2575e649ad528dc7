/*
 * Recognises an update download as an installer and writes it to disk. find_installer looks at the
 * leading bytes. For a ZIP archive, functions loaded at run time from libarchive inflate into
 * memory the first regular, contained entry named ".msi" or ".exe", within a size limit. Bare "MZ"
 * or compound-file bytes are taken as they are. write_installer then makes a fresh folder with
 * mkdtemp, creates the installer file there exclusively, and returns an InstallerFolder whose
 * destructor deletes the folder unless keep() is called.
 */
#include "services/installer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include <support/http.hpp>
#include <support/os_error.hpp>
#include <support/shared_library.hpp>

namespace framework {
namespace {

// The eight bytes that find_installer compares with the start of a download that is not a ZIP
// archive, to take it as an Msi installer.
constexpr std::array<std::uint8_t, 8> COMPOUND_FILE = {0xd0, 0xcf, 0x11, 0xe0,
                                                       0xa1, 0xb1, 0x1a, 0xe1};

// False when bytes is shorter than prefix, so a short download is never read past its end; an
// empty prefix matches anything.
bool begins_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Lets a text signature such as "MZ" be compared byte for byte as unsigned values.
bool begins_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return begins_with(
      bytes, std::span(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()));
}

// A local file header, or the end record of an empty archive.
bool is_zip(std::span<const std::uint8_t> bytes) {
  return begins_with(bytes, std::string_view("PK\x03\x04", 4)) ||
         begins_with(bytes, std::string_view("PK\x05\x06", 4));
}

// A relative name that stays inside the folder it is unpacked into, on any system: no root, no
// drive, no ".." component, with "/" and "\" both taken as separators.
bool stays_inside(std::string_view name) {
  // Refuses "/x" and "\x" here, and "C:x" on the next line, before the name is split into parts.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  // Each part between separators is checked, so "bin/setup.exe" passes and "a\..\b" is refused at
  // its second part. A trailing separator leaves an empty last part, which passes, and "..." is
  // not "..", so it is kept.
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::optional<InstallerKind> kind_by_extension(std::string_view name) {
  // Only the last four characters decide, compared after ASCII lowercasing, so "SETUP.EXE" is Exe,
  // "setup.msix" is none, and ".msi" alone is Msi.
  if (name.size() < 4) return std::nullopt;
  std::string extension(name.substr(name.size() - 4));
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (extension == ".msi") return InstallerKind::Msi;
  if (extension == ".exe") return InstallerKind::Exe;
  return std::nullopt;
}

// The functions of libarchive that unpacking calls, loaded with the first archive.
struct Libarchive {
  // The library's name comes from the ARCHIVE_LIBRARY macro, not from this code.
  static constexpr const char* LIBRARY = ARCHIVE_LIBRARY;
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_format_zip) read_support_format_zip;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_size_is_set) entry_size_is_set;
  decltype(&::archive_entry_size) entry_size;

  // Each pointer is bound by the libarchive symbol of the same name, and its type comes from
  // libarchive's own declarations.
  void bind(support::SharedLibrary& library) {
    library.bind("archive_read_new", read_new);
    library.bind("archive_read_free", read_free);
    library.bind("archive_read_support_format_zip", read_support_format_zip);
    library.bind("archive_read_open_memory", read_open_memory);
    library.bind("archive_read_next_header", read_next_header);
    library.bind("archive_read_data", read_data);
    library.bind("archive_error_string", error_string);
    library.bind("archive_entry_pathname", entry_pathname);
    library.bind("archive_entry_filetype", entry_filetype);
    library.bind("archive_entry_size_is_set", entry_size_is_set);
    library.bind("archive_entry_size", entry_size);
  }
};

using ArchiveHandle = std::unique_ptr<archive, decltype(&::archive_read_free)>;

Result<FoundInstaller> unpack_installer(std::span<const std::uint8_t> bytes,
                                        std::size_t max_unpacked) {
  auto loaded = support::library_functions<Libarchive>();
  // The loader's own error text is kept after this prefix.
  if (!loaded) return fail("cannot read the update archive: " + loaded.error());
  const Libarchive& api = **loaded;
  // The reader is released through read_free on every return below.
  ArchiveHandle reader(api.read_new(), api.read_free);
  if (!reader) return fail("out of memory");
  // Only the ZIP format is enabled, so the reader accepts no other archive format.
  api.read_support_format_zip(reader.get());
  const auto archive_error = [&] {
    const char* text = api.error_string(reader.get());
    return fail(std::string("cannot read the update archive: ") + (text ? text : "unknown error"));
  };
  // Neither what an entry declares nor what it inflates to is trusted: a signed archive can still
  // be a bomb.
  const auto too_large = [&] {
    return fail("the installer in the update archive is larger than " +
                support::byte_size_text(max_unpacked));
  };
  // libarchive reads straight from bytes without its own copy, so bytes must outlive reader; both
  // last through this call.
  if (api.read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return archive_error();
  archive_entry* entry = nullptr;
  while (true) {
    const int next = api.read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // Entries that come with ARCHIVE_WARN are still read; any other code ends the search with
    // libarchive's error text.
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) return archive_error();
    const char* name = api.entry_pathname(entry);
    // Unnamed entries, folders, links and names that leave the folder are skipped, not fatal, so a
    // later entry can still match.
    if (!name || api.entry_filetype(entry) != AE_IFREG || !stays_inside(name)) continue;
    const auto kind = kind_by_extension(name);
    if (!kind) continue;
    FoundInstaller found;
    found.kind = *kind;
    try {
      // A declared size only refuses early and reserves memory. An unset or zero size declares
      // nothing, and the loop below enforces the limit on the bytes that really arrive.
      if (api.entry_size_is_set(entry) && api.entry_size(entry) > 0) {
        const auto declared = static_cast<std::uint64_t>(api.entry_size(entry));
        if (declared > max_unpacked) return too_large();
        found.unpacked.reserve(static_cast<std::size_t>(declared));
      }
      std::array<std::uint8_t, 65536> piece{};
      while (true) {
        const la_ssize_t read = api.read_data(reader.get(), piece.data(), piece.size());
        if (read < 0) return archive_error();
        if (read == 0) break;
        // unpacked.size() never exceeds max_unpacked here, so the subtraction cannot wrap: with a
        // limit of 100 and 96 bytes held, a read of 8 is refused.
        if (static_cast<std::size_t>(read) > max_unpacked - found.unpacked.size())
          return too_large();
        found.unpacked.insert(found.unpacked.end(), piece.begin(), piece.begin() + read);
      }
    } catch (const std::bad_alloc&) {
      // Caught from reserve or insert, so a large declared size that cannot be allocated becomes
      // an error.
      return fail("the installer in the update archive does not fit in memory");
    }
    found.bytes = found.unpacked;
    return found;
  }
  // Reached when every entry was skipped, an empty archive included.
  return fail("binary for the current target not found in the archive");
}

}  // namespace

Result<FoundInstaller> find_installer(std::span<const std::uint8_t> bytes,
                                      std::size_t max_unpacked) {
  // ZIP is tested first. For the other two kinds, bytes is the caller's span, so it stays valid
  // only as long as the caller's buffer does.
  if (is_zip(bytes)) return unpack_installer(bytes, max_unpacked);
  if (begins_with(bytes, std::string_view("MZ")))
    return FoundInstaller{InstallerKind::Exe, {}, bytes};
  if (begins_with(bytes, COMPOUND_FILE)) return FoundInstaller{InstallerKind::Msi, {}, bytes};
  return fail("invalid updater binary format");
}

InstallerFolder::InstallerFolder(InstallerFolder&& other) noexcept
    : folder_(std::move(other.folder_)), installer_(std::move(other.installer_)) {
  // Leaves one owner: the moved-from destructor sees an empty path and removes nothing.
  other.folder_.clear();
}

InstallerFolder::~InstallerFolder() {
  // Empty after keep() or a move.
  if (folder_.empty()) return;
  std::error_code ignored;
  // The error-code form keeps the destructor from throwing; a failed removal is ignored.
  std::filesystem::remove_all(folder_, ignored);
}

Result<InstallerFolder> write_installer(const FoundInstaller& installer) {
  std::error_code error;
  const auto temporary = std::filesystem::temp_directory_path(error);
  if (error) return fail("no temporary folder for the installer: " + support::os_error_text(error));
  // mkdtemp overwrites the trailing "XXXXXX" in place, so afterwards pattern holds the created
  // folder's name.
  std::string pattern = (temporary / "update-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700: nobody else can put or swap files in it.
  if (!mkdtemp(pattern.data()))
    return fail("cannot make a folder for the installer: " + support::os_error_text(errno));
  const bool msi = installer.kind == InstallerKind::Msi;
  // Built before the file is opened, so every failure return below also removes the new folder.
  InstallerFolder folder(
      pattern, std::filesystem::path(pattern) / (msi ? "installer.msi" : "installer.exe"));
  // O_EXCL and O_NOFOLLOW make the open fail when anything, a link included, already has the name,
  // instead of writing through it. The exe gets the owner's execute bit and the msi does not.
  const int fd = ::open(folder.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        msi ? 0600 : 0700);
  if (fd < 0) return fail("cannot write the installer: " + support::os_error_text(errno));
  const std::uint8_t* next = installer.bytes.data();
  std::size_t left = installer.bytes.size();
  // write may take fewer bytes than asked, so the loop moves on by what was written. EINTR is
  // retried, and a zero-byte write is reported as EIO so the loop cannot spin.
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int code = written < 0 ? errno : EIO;
      ::close(fd);
      return fail("cannot write the installer: " + support::os_error_text(code));
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  // A failure from close can be the first report of a failed write, so it fails the whole write
  // too.
  if (::close(fd) != 0) return fail("cannot write the installer: " + support::os_error_text(errno));
  return folder;
}

}  // namespace framework
