#include <regex>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <default_capability.hpp>

#include "bridge/bridge_script.hpp"
#include "bridge/commands.hpp"
#include "config/access_table.hpp"

// The command table is the one list of the shell's commands; the capability file and the bridge
// script are written by hand and must name exactly its commands.
namespace {

std::set<std::string> table_names(std::string_view prefix = "") {
  std::set<std::string> names;
  for (std::string_view name : pelmor::shell_command_names())
    names.insert(prefix.empty() ? std::string(name) : pelmor::permission_name(prefix, name));
  return names;
}

TEST(CommandTable, DefaultCapabilityAllowsEachCommandOnce) {
  auto capability = framework::parse_capability(pelmor::DEFAULT_CAPABILITY);
  ASSERT_TRUE(capability) << capability.error().text;
  const std::multiset<std::string> granted(capability->permissions.begin(),
                                           capability->permissions.end());
  const auto expected = table_names("allow-");
  EXPECT_THAT(granted, testing::ElementsAreArray(expected));
}

TEST(CommandTable, BridgeScriptCallsEachCommandAndNoOther) {
  const std::string script(pelmor::BRIDGE_SCRIPT);
  const std::regex call(R"(invoke\(\s*['"]([^'"]*)['"])");
  std::set<std::string> called;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), call);
       it != std::sregex_iterator(); ++it) {
    called.insert((*it)[1].str());
  }
  EXPECT_EQ(called, table_names());
}

}  // namespace
