/*
 * Tests the update-installer pipeline. find_installer classifies raw bytes as an executable or a
 * package, or searches a zip for one, and refuses input that is too large or unreadable.
 * write_installer puts the result in a fresh private folder under TMPDIR, which is removed unless
 * keep() is called. installer_command and msi_property_value build the command line that runs it,
 * and start_installer must pass on only descriptors 0, 1 and 2.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "recording_program.hpp"
#include "services/installer.hpp"
#include "zip_fixture.hpp"

namespace framework {
namespace {

using test::bytes_of;
using test::make_zip;

// These leading bytes are what find_installer classifies as InstallerKind::Msi, as the "package"
// case shows.
const std::string COMPOUND_FILE = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1";

TEST(FindInstaller, TellsTheKindFromTheBytes) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<InstallerKind> kind;  // none: refused with `error`
    std::string content;                // of the installer found
    std::string error;
  };
  const std::string not_found = "binary for the current target not found in the archive";
  // A zip holding both kinds yields the .exe, and the extension match ignores case (Setup.EXE).
  // Entries that lead outside the archive folder or use absolute or drive paths are skipped, so
  // good.msi is still found. A single "M" is too short to classify.
  const Case cases[] = {
      {"executable", bytes_of("MZ\x90\x00rest"), InstallerKind::Exe, "MZ\x90", ""},
      {"package", bytes_of(COMPOUND_FILE + "rest"), InstallerKind::Msi, COMPOUND_FILE + "rest", ""},
      {"zip with .exe",
       make_zip({{"readme.txt", "r"}, {"bin/Setup.EXE", "exe bytes"}, {"b.msi", "msi bytes"}}),
       InstallerKind::Exe, "exe bytes", ""},
      {"zip with .msi", make_zip({{"b.msi", "msi bytes"}}), InstallerKind::Msi, "msi bytes", ""},
      {"zip with neither", make_zip({{"readme.txt", "r"}, {"setup.msix", "x"}}), std::nullopt, "",
       not_found},
      {"empty zip", make_zip({}), std::nullopt, "", not_found},
      {"zip leading out", make_zip({{"../x.msi", "evil"}}), std::nullopt, "", not_found},
      {"zip leading out, then a good one",
       make_zip({{"../x.msi", "evil"},
                 {"/abs/y.msi", "evil"},
                 {"a/../../z.exe", "evil"},
                 {"..\\w.exe", "evil"},
                 {"C:\\v.exe", "evil"},
                 {"link.msi", "/etc/passwd", true},
                 {"good.msi", "good"}}),
       InstallerKind::Msi, "good", ""},
      {"text", bytes_of("#!/bin/sh\n"), std::nullopt, "", "invalid updater binary format"},
      {"nothing", {}, std::nullopt, "", "invalid updater binary format"},
      {"one byte", bytes_of("M"), std::nullopt, "", "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    auto found = find_installer(c.bytes);
    if (!c.kind) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().text, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name << ": " << found.error().text;
    EXPECT_EQ(found->kind, *c.kind) << c.name;
    // Only a prefix of the found bytes is compared, so a case can check the start of an installer
    // without spelling out its whole content.
    EXPECT_EQ(std::string(found->bytes.begin(), found->bytes.end()).substr(0, c.content.size()),
              c.content)
        << c.name;
  }
}

TEST(FindInstaller, RefusesAnInstallerLargerThanItsBoundInsideAnArchive) {
  // BOUND is 1 << 20 = 1,048,576 bytes, which the error message reports as 1 MiB.
  constexpr std::size_t BOUND = 1 << 20;
  const std::string larger = "the installer in the update archive is larger than 1 MiB";
  struct Case {
    std::string name;
    std::vector<std::uint8_t> zip;
    std::string error;  // empty: found
  };
  // The bound is checked both against the size an entry declares and against what it actually
  // unpacks to. An entry of exactly BOUND bytes passes, so the limit is inclusive.
  const Case cases[] = {
      {"declares 2^50 bytes", test::make_zip_declaring("a.msi", "MZ", std::uint64_t{1} << 50),
       larger},
      {"declares one byte over", test::make_zip_declaring("a.msi", "MZ", BOUND + 1), larger},
      // Deflated zeros: a few kilobytes that unpack past the bound.
      {"unpacks past the bound", make_zip({{"a.msi", std::string(2 * BOUND, '\0')}}), larger},
      {"unpacks to the bound", make_zip({{"a.msi", std::string(BOUND, '\0')}}), ""},
  };
  for (const auto& c : cases) {
    auto found = find_installer(c.zip, BOUND);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.name << ": " << found.error().text;
      EXPECT_EQ(found->bytes.size(), BOUND) << c.name;
    } else {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().text, c.error) << c.name;
    }
  }
  // The bound of every install: no real installer reaches it.
  auto declared = find_installer(test::make_zip_declaring("a.msi", "MZ", std::uint64_t{1} << 50));
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().text, "the installer in the update archive is larger than 1 GiB");
}

TEST(FindInstaller, ReportsABrokenArchive) {
  auto zip = make_zip({{"a.msi", std::string(5000, 'a')}});
  // Cutting the zip in half leaves an archive that cannot be read, which is reported with its own
  // prefix.
  zip.resize(zip.size() / 2);
  auto found = find_installer(zip);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().text.starts_with("cannot read the update archive: "))
      << found.error().text;
}

TEST(WriteInstaller, WritesIntoANewPrivateFolder) {
  char pattern[] = "/tmp/installer-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  // TMPDIR points at a fresh folder, so the test can check that write_installer creates its folder
  // directly inside it.
  setenv("TMPDIR", pattern, 1);
  const auto bytes = bytes_of(COMPOUND_FILE + "package");
  for (auto kind : {InstallerKind::Msi, InstallerKind::Exe}) {
    FoundInstaller installer{kind, {}, bytes};
    std::filesystem::path folder;
    {
      auto written = write_installer(installer);
      ASSERT_TRUE(written) << written.error().text;
      folder = written->folder();
      EXPECT_EQ(folder.parent_path(), root);
      EXPECT_EQ(written->path().parent_path(), folder);
      EXPECT_EQ(written->path().extension(), kind == InstallerKind::Msi ? ".msi" : ".exe");
      struct stat info {};
      ASSERT_EQ(stat(folder.c_str(), &info), 0);
      // Mode 0700 means only the owner can reach the installer before it runs.
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      std::ifstream in(written->path(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), COMPOUND_FILE + "package");
    }
    // Not kept: the folder goes with its owner.
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
  auto written = write_installer({InstallerKind::Msi, {}, bytes});
  ASSERT_TRUE(written);
  written->keep();
  const auto kept = written->path();
  { auto moved = std::move(*written); }
  EXPECT_TRUE(std::filesystem::exists(kept));

  // A TMPDIR that does not exist makes the write fail with a message prefixed "no temporary folder
  // for the installer: ".
  setenv("TMPDIR", (root / "missing").c_str(), 1);
  auto failed = write_installer({InstallerKind::Msi, {}, bytes});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("no temporary folder for the installer: "))
      << failed.error().text;
  unsetenv("TMPDIR");
  std::filesystem::remove_all(root);
}

TEST(InstallerCommand, KeepsTheWindowsStartRule) {
  const std::vector<std::string> args = {"pelmor://settings/domains/a b", "say \"hi\"", "",
                                         "back\\slash\\", "plain"};
  // For a package, msiexec is run from the System32 folder of the given Windows root. The
  // arguments are passed in a single LAUNCHAPPARGS property, built by msi_property_value.
  const auto msi = installer_command(InstallerKind::Msi, "/tmp/u/installer.msi", args, "/win");
  EXPECT_EQ(msi.program, "/win/System32/msiexec.exe");
  EXPECT_EQ(msi.args,
            (std::vector<std::string>{
                "/i", "/tmp/u/installer.msi", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                R"(LAUNCHAPPARGS="""pelmor://settings/domains/a b"" ""say \""hi\"""" """" )"
                R"(back\slash\ plain")"}));
  // With no Windows root the bare name msiexec.exe is used. With no arguments the property is the
  // empty quoted value "".
  EXPECT_EQ(installer_command(InstallerKind::Msi, "/x.msi", {}, nullptr).program, "msiexec.exe");
  EXPECT_EQ(installer_command(InstallerKind::Msi, "/x.msi", {}, nullptr).args.back(),
            "LAUNCHAPPARGS=\"\"");

  const auto exe = installer_command(InstallerKind::Exe, "/tmp/u/installer.exe", args, "/win");
  EXPECT_EQ(exe.program, "/tmp/u/installer.exe");
  std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), args.begin(), args.end());
  // An executable installer is run directly, and the arguments follow /ARGS unchanged.
  EXPECT_EQ(exe.args, expected);
}

TEST(StartInstaller, PassesOnlyStandardInputOutputAndError) {
  char pattern[] = "/tmp/installer-start-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  const auto record = folder / "descriptors";
  // Records its shell's open descriptors in the recorder's form (a directory's among them).
  const auto program = folder / "installer.exe";
  // The script writes each open descriptor number followed by a NUL into a .part file, then
  // renames it. The record therefore appears complete or not at all.
  std::ofstream(program) << "#!/bin/sh\nfor f in /proc/$$/fd/*; do printf '%s\\0' \"${f##*/}\"; "
                         << "done > '" << record.string() << ".part' && mv '" << record.string()
                         << ".part' '" << record.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // Descriptors of this process that a library opened without close-on-exec, at numbers the
  // shell does not take for itself.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // F_DUPFD picks the lowest free number at or above 100 and 200. The two copies are not
  // close-on-exec, so only start_installer can keep them from the child.
  const int leaked[] = {fcntl(opened, F_DUPFD, 100), fcntl(opened, F_DUPFD, 200)};
  ::close(opened);

  const auto started = start_installer({program.string(), {}});
  const auto listed = test_recorder::recorded_args(record);
  // The descriptors are closed before the asserts so that a failing assert cannot leave them open.
  for (int fd : leaked) ::close(fd);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_TRUE(listed);
  std::set<int> seen;
  for (const auto& name : *listed) seen.insert(std::stoi(name));
  EXPECT_TRUE(seen.contains(0) && seen.contains(1) && seen.contains(2));
  // Each leaked descriptor must be missing from the child's list, while 0, 1 and 2 must be
  // present.
  for (int fd : leaked) EXPECT_FALSE(seen.contains(fd)) << "descriptor " << fd << " was passed on";
}

TEST(MsiPropertyValue, QuotesForTheCommandLineThenForTheProperty) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, R"("")"},
      {{"a"}, R"("a")"},
      {{"a", "b"}, R"("a b")"},
      {{"a b"}, R"("""a b""")"},
      {{""}, R"("""""")"},
      {{"x\"y"}, R"("""x\""y""")"},
      {{"tab\there"}, "\"\"\"tab\there\"\"\""},
      {{"c:\\dir\\"}, R"("c:\dir\")"},
      {{"c:\\my dir\\"}, R"("""c:\my dir\\""")"},
  };
  for (const auto& [args, value] : cases) EXPECT_EQ(msi_property_value(args), value);
}

}  // namespace
}  // namespace framework
