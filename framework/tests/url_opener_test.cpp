/*
 * Opens external URLs through the UrlOpener state of a headless app. A URL that parses is
 * normalised before it reaches the runtime, so the scheme and host are lowercased and a space
 * becomes %20. Text that is not a URL is refused with an error quoting it and is never passed on.
 */
#include <gtest/gtest.h>

#include <memory>

#include <framework/app.hpp>
#include <framework/services/url_opener.hpp>
#include <headless/headless.hpp>

namespace framework {
namespace {

TEST(UrlOpener, HandsParsedUrlsToTheDesktop) {
  AppBuilder builder;
  builder.add_plugin(url_opener_plugin());
  AppContext context;
  context.config.identifier = "org.example.opener";
  auto driver = headless::start_app(std::move(builder), std::move(context),
                                    std::make_shared<VirtualRuntime>());
  ASSERT_TRUE(driver) << driver.error().text;
  const auto& opener = app_state<UrlOpener>((*driver)->app());

  EXPECT_TRUE(opener.open_external_url("HTTPS://Example.com/a b"));
  auto refused = opener.open_external_url("no url");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("\"no url\""), std::string::npos);
  EXPECT_EQ((*driver)->opened_external_urls(),
            std::vector<std::string>{"https://example.com/a%20b"});
}

}  // namespace
}  // namespace framework
