/*
 * Tests library_functions against a fixture library. A table whose functions all exist is bound
 * once and callable. A missing library or function gives an error naming it, on the first call and
 * on later ones.
 */
#include "support/shared_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;

// The fixture's own declarations, as a library's header would give them.
using IntFunction = int(int);

struct FixtureApi {
  static constexpr const char* LIBRARY = FIXTURE_LIBRARY;
  IntFunction* twice = nullptr;
  IntFunction* negate = nullptr;
  void bind(support::SharedLibrary& library) {
    library.bind("fixture_twice", twice);
    library.bind("fixture_negate", negate);
  }
};

struct AbsentLibraryApi {
  static constexpr const char* LIBRARY = "libpelmor-absent-test-library.so.0";
  IntFunction* twice = nullptr;
  void bind(support::SharedLibrary& library) { library.bind("fixture_twice", twice); }
};

// The test expects fixture_halve to be the first name the library lacks, so the bind order
// matters: bound reports only the first miss.
struct AbsentFunctionApi {
  static constexpr const char* LIBRARY = FIXTURE_LIBRARY;
  IntFunction* twice = nullptr;
  IntFunction* halve = nullptr;
  IntFunction* square = nullptr;
  void bind(support::SharedLibrary& library) {
    library.bind("fixture_twice", twice);
    library.bind("fixture_halve", halve);
    library.bind("fixture_square", square);
  }
};

TEST(LibraryFunctions, BindsEveryFunctionOnceAndCallsThem) {
  auto first = support::library_functions<FixtureApi>();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->twice(21), 42);
  EXPECT_EQ((*first)->negate(7), -7);
  auto again = support::library_functions<FixtureApi>();
  ASSERT_TRUE(again);
  // Each Api type gets one static table, so both calls return the same address.
  EXPECT_EQ(*again, *first);
}

TEST(LibraryFunctions, AnAbsentLibraryIsAnErrorNamingIt) {
  // The second call gets the error cached by the first, without trying to open the library again.
  for (int call = 0; call < 2; ++call) {
    auto api = support::library_functions<AbsentLibraryApi>();
    ASSERT_FALSE(api);
    EXPECT_THAT(api.error(), HasSubstr("libpelmor-absent-test-library.so.0"));
  }
}

TEST(LibraryFunctions, AnAbsentFunctionIsAnErrorNamingTheFirst) {
  auto api = support::library_functions<AbsentFunctionApi>();
  ASSERT_FALSE(api);
  EXPECT_THAT(api.error(), HasSubstr("has no function fixture_halve"));
  EXPECT_THAT(api.error(), HasSubstr(FIXTURE_LIBRARY));
}

}  // namespace
