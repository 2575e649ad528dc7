/*
 * Reads an update manifest in two passes and then picks this build's download from it. The first
 * pass only scans the body's syntax, so text that is not JSON is reported as a decoding failure of
 * the body. The second pass reads the body into ManifestForm through the JsonRecord descriptions
 * below; its values are then checked and moved into an UpdateManifest. A manifest carries either a
 * platforms map or one top-level url and signature. choose_update relies on `single` being filled
 * whenever `platforms` is absent, which read_update_manifest ensures.
 */
#include "services/update_manifest.hpp"

#include <support/json_record.hpp>
#include <support/url.hpp>

namespace framework {
namespace {

// The manifest's JSON form, before its values are checked.
struct ManifestForm {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Each entry is read through the PlatformEntry record below, so it needs the same url and
  // signature fields as the top-level download.
  std::optional<std::map<std::string, UpdateDownload>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

}  // namespace
}  // namespace framework

template <>
struct support::JsonRecord<framework::UpdateDownload> {
  static constexpr std::string_view name = "PlatformEntry";
  static constexpr bool object_only = true;
  static constexpr JsonField fields[] = {
      json_field<&framework::UpdateDownload::url>("url"),
      json_field<&framework::UpdateDownload::signature>("signature")};
};

template <>
struct support::JsonRecord<framework::ManifestForm> {
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr bool object_only = true;
  static constexpr JsonField fields[] = {
      json_field<&framework::ManifestForm::version>("version"),
      json_field<&framework::ManifestForm::notes>("notes"),
      json_field<&framework::ManifestForm::pub_date>("pub_date"),
      json_field<&framework::ManifestForm::platforms>("platforms"),
      json_field<&framework::ManifestForm::url>("url"),
      json_field<&framework::ManifestForm::signature>("signature")};
};

namespace framework {
namespace {

Result<void> check_download_url(const std::string& url) {
  if (auto parsed = support::parse_url(url); !parsed)
    return fail("invalid value for `url`: " + parsed.error().text);
  return {};
}

}  // namespace

Result<UpdateManifest> read_update_manifest(std::string_view body) {
  // Text that is no JSON at all is a decoding failure of the body; JSON of the wrong form is the
  // manifest's.
  support::JsonReader syntax(body);
  // skip_value consumes exactly one JSON value and at_end then rejects anything after it, so a
  // body such as `{} x` fails here rather than as a manifest error.
  if (auto step = syntax.skip_value(); !step)
    return fail("error decoding response body: " + step.error().text());
  if (!syntax.at_end())
    return fail("error decoding response body: " +
                syntax.fail("trailing characters after the value").error().text());

  // The body is read again from its start, now against ManifestForm's fields.
  auto form = support::read_json_record<ManifestForm>(body);
  if (!form) return fail(form.error().text());

  UpdateManifest manifest;
  std::string_view version_text = form->version;
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto version = support::parse_version(version_text);
  if (!version) return fail("invalid value for `version`: " + version.error().text);
  manifest.version = std::move(*version);
  manifest.notes = std::move(form->notes);
  if (form->pub_date) {
    // rfc3339_error gives a reason only for a malformed date; a valid date is kept as the original
    // text.
    if (auto error = rfc3339_error(*form->pub_date))
      return fail("invalid value for `pub_date`: " + *error);
    manifest.pub_date = std::move(form->pub_date);
  }
  if (form->platforms) {
    // Only the entry chosen for this platform is checked: other platforms' entries are not ours
    // to judge.
    manifest.platforms = std::move(form->platforms);
    // Any top-level url or signature is ignored on this path, and `single` stays empty.
    return manifest;
  }
  // Without platforms, url and signature are both required, and the URL is checked now because
  // this one download serves every platform.
  if (!form->url) return fail("the `url` field was not set on the updater response");
  if (!form->signature) return fail("the `signature` field was not set on the updater response");
  if (auto checked = check_download_url(*form->url); !checked)
    return std::unexpected(checked.error());
  manifest.single = {std::move(*form->url), std::move(*form->signature)};
  return manifest;
}

Result<std::optional<UpdateRecord>> choose_update(const UpdateManifest& manifest,
                                                  const support::Version& current) {
  // Equal or older gives no update: manifest 1.2.0 against current 1.2.0 compares as 0. This runs
  // first, so a manifest that is not newer never fails for lacking this platform's entry.
  if (support::compare_versions(manifest.version, current) <= 0) return std::nullopt;
  const UpdateDownload* download = &manifest.single;
  if (manifest.platforms) {
    // MSI_PLATFORM_KEY is tried before PLATFORM_KEY, and the first key found wins.
    const std::string_view keys[] = {MSI_PLATFORM_KEY, PLATFORM_KEY};
    download = nullptr;
    for (const auto key : keys) {
      if (auto found = manifest.platforms->find(std::string(key));
          found != manifest.platforms->end()) {
        download = &found->second;
        break;
      }
    }
    if (!download) {
      std::string tried;
      for (const auto key : keys)
        tried += std::string(tried.empty() ? "" : ", ") + "\"" + std::string(key) + "\"";
      return fail("None of the fallback platforms `[" + tried +
                  "]` were found in the response `platforms` object");
    }
    if (auto checked = check_download_url(download->url); !checked)
      return std::unexpected(checked.error());
  }
  UpdateRecord record;
  // The versions are formatted back from their parsed form, so a leading 'v' in the manifest does
  // not appear in the record.
  record.version = support::format_version(manifest.version);
  record.current_version = support::format_version(current);
  record.notes = manifest.notes;
  record.pub_date = manifest.pub_date;
  record.download_url = download->url;
  record.signature = download->signature;
  return record;
}

}  // namespace framework
