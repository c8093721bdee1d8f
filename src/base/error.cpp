/*
 * Builds error values and searches their chains. A wrapper repeats its cause's message in its own
 * but leaves its own Code empty, so a code has to be looked for down the chain, as isNotFound
 * does.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace kelvora {

error makeError(std::string message) { return error{std::move(message), nullptr, {}}; }

error systemError(int errnum, std::string_view context) {
    std::string message(context);
    if (!message.empty()) {
        message += ": ";
    }
    message += std::strerror(errnum);
    return error{std::move(message), nullptr, std::error_code(errnum, std::generic_category())};
}

error wrapError(std::string_view prefix, error cause) {
    std::string message(prefix);
    message += ": ";
    message += cause.Message;
    // The cause is moved only now, after its message was copied.
    return error{std::move(message), std::make_shared<const error>(std::move(cause)), {}};
}

bool isNotFound(const error& failure) {
    for (const error* link = &failure; link != nullptr; link = link->Cause.get()) {
        if (link->Code == std::errc::no_such_file_or_directory) {
            return true;
        }
    }
    return false;
}

}  // namespace kelvora
