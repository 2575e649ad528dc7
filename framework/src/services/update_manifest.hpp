#pragma once

// The update manifest: reading it strictly, and choosing this build's download from it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <support/semver.hpp>

#include "framework/error.hpp"
#include "framework/services/update.hpp"

namespace framework {

// No real manifest comes near this; a larger body is refused as it arrives.
inline constexpr std::size_t MAX_MANIFEST_SIZE = std::size_t{4} << 20;

struct UpdateDownload {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  support::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Present: the downloads by platform key; absent: `single` is the download of every platform.
  std::optional<std::map<std::string, UpdateDownload>> platforms;
  UpdateDownload single;
};

// The manifest in a response body, with the texts of every way it can be malformed.
Result<UpdateManifest> read_update_manifest(std::string_view body);

// A record of the manifest's release when it is newer than `current`; none when it is not.
// Fails when it is newer but has no download for this platform.
Result<std::optional<UpdateRecord>> choose_update(const UpdateManifest& manifest,
                                                  const support::Version& current);

// Why `text` is not an RFC 3339 date and time, if it is not.
std::optional<std::string> rfc3339_error(std::string_view text);

}  // namespace framework
