// The shell program as it is built, with its update endpoint on the test build's loopback origin
// and the test-only public key in place of the release key, so that an end-to-end test can serve
// it updates signed with the test-only key.

#include <string>

#include <nlohmann/json.hpp>
#include <support/base64.hpp>
#include <test_signing.hpp>

#include "config/context.hpp"
#include "lib/lib.hpp"

int main() {
  auto settings = pelmor::compiled_settings();
  auto plugins = nlohmann::json::parse(settings.plugins_json);
  plugins["updater"]["endpoints"] = {std::string(PELMOR_DEV_ORIGIN) + "/desktop/latest.json"};
  plugins["updater"]["pubkey"] = support::base64_encode(test_signing::test_public_key_file());
  settings.plugins_json = plugins.dump();
  return pelmor::run(settings);
}
