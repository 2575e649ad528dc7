#pragma once

#include <expected>
#include <string>
#include <utility>

namespace framework {

// An error as a value, with the text a person (or a page) sees.
struct Error {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace framework
