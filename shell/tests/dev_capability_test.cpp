#include <string>

#include "shell_app.hpp"

namespace pelmor::test {
namespace {

using DevCapability = ShellApp;

framework::headless::CommandRequest call_from(std::string url, std::string window = "main") {
  framework::headless::CommandRequest request;
  request.window = window;
  request.webview = window;
  request.name = "native_info";
  request.origin = framework::RemoteOrigin{std::move(url)};
  return request;
}

// Only a build with a development origin grants the shell's commands to pages of that origin;
// a release build has no such grant.
TEST_F(DevCapability, GrantsTheShellCommandsToTheDevelopmentOriginOnly) {
  ASSERT_TRUE(start());
  const std::string refused = "Command native_info not allowed by ACL";
  auto dev_page = driver->call_command(call_from("http://127.0.0.1:17613/inbox?x#y"));
  ASSERT_TRUE(dev_page.get());
  if (dev_origin_override() == "http://127.0.0.1:17613") {
    EXPECT_TRUE(dev_page.get()->ok) << dev_page.get()->text;
  } else {
    EXPECT_EQ(*dev_page.get(), (framework::headless::CommandAnswer{false, refused}));
  }
  for (auto request : {call_from("http://127.0.0.1:17614/"), call_from("https://example.com/"),
                       call_from(std::string(app_origin()) + "/", "about")}) {
    auto answer = driver->call_command(request);
    ASSERT_TRUE(answer.get());
    EXPECT_EQ(*answer.get(), (framework::headless::CommandAnswer{false, refused}));
  }
}

}  // namespace
}  // namespace pelmor::test
