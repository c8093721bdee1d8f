#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvora {

// A failure: a one-line message, the error it wraps (if any) and the platform's code (if any).
struct error {
    std::string Message;
    std::shared_ptr<const error> Cause;
    std::error_code Code;
};

template <typename T>
using result = std::expected<T, error>;

// Make an error with a message of the program's own.
error makeError(std::string message);

// Make an error from an errno value, with the platform's message, after "context: " when given.
error systemError(int errnum, std::string_view context = {});

// Wrap `cause` as "prefix: cause", keeping it reachable.
error wrapError(std::string_view prefix, error cause);

// Tell whether this error or any error it wraps is the platform's file-does-not-exist condition.
bool isNotFound(const error& failure);

}  // namespace kelvora
