#pragma once

// An update's installer: its kind from its bytes (taken out of a ZIP archive when it comes in
// one), written into a private folder of its own, and started without a shell in between.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "framework/error.hpp"

namespace framework {

// No real installer reaches this size, downloaded or unpacked from its archive; a larger one is
// refused before it can fill the memory.
inline constexpr std::size_t MAX_INSTALLER_SIZE = std::size_t{1} << 30;

enum class InstallerKind { Msi, Exe };

struct FoundInstaller {
  InstallerKind kind = InstallerKind::Msi;
  std::vector<std::uint8_t> unpacked;   // the archive entry's bytes, when it came in one
  std::span<const std::uint8_t> bytes;  // the installer: the given bytes or `unpacked`
};

// A Windows Installer package (the compound-file signature), an executable ("MZ"), or the first
// entry of a ZIP archive whose name ends ".msi" or ".exe". Entries whose names could lead out of
// a folder (absolute, "..", drive letters) and anything but plain files are passed over. An entry
// that declares or unpacks to more than `max_unpacked` bytes is refused.
Result<FoundInstaller> find_installer(std::span<const std::uint8_t> bytes,
                                      std::size_t max_unpacked = MAX_INSTALLER_SIZE);

// A new folder that only this user can enter, holding the installer; removed with everything in
// it unless kept.
class InstallerFolder {
 public:
  InstallerFolder(std::filesystem::path folder, std::filesystem::path installer)
      : folder_(std::move(folder)), installer_(std::move(installer)) {}
  InstallerFolder(InstallerFolder&& other) noexcept;
  InstallerFolder& operator=(InstallerFolder&&) = delete;
  ~InstallerFolder();
  const std::filesystem::path& path() const { return installer_; }
  const std::filesystem::path& folder() const { return folder_; }
  void keep() { folder_.clear(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path installer_;
};

// Writes the installer into a new private folder under the system's temporary folder, named
// with the extension of its kind.
Result<InstallerFolder> write_installer(const FoundInstaller& installer);

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;  // after the program
};

// The start of a Windows installer in the passive install mode, handing it the running
// program's own arguments for its next start. `systemroot` is the SYSTEMROOT variable's value,
// null when it is not set.
InstallerCommand installer_command(InstallerKind kind, const std::filesystem::path& installer,
                                   const std::vector<std::string>& own_args,
                                   const char* systemroot);

// The arguments as one Windows command line, as a property value of the installer's command
// line: in double quotes, with each double quote inside doubled.
std::string msi_property_value(const std::vector<std::string>& args);

// Starts the program directly (no shell) in a session of its own, without waiting for it.
Result<void> start_installer(const InstallerCommand& command);

}  // namespace framework
