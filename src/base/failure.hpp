// Failures raised by the pure C++ cores.
//
// Cores know nothing of the interpreter. When a core finds its input unusable it
// throws vz::Failure with the kind of interpreter exception the binding must raise
// and the exact message text; the binding boundary (capi/error.hpp) maps it.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vz {

enum class ErrorKind {
    Exception,          // the interpreter's general Exception class, not a subclass
    TypeError,
    ValueError,
    IndexError,
    KeyError,           // message is the key text; raised with a str key
    ZeroDivisionError,
    OverflowError,
    LookupError,
    RuntimeError,
    FileNotFoundError,
    MemoryError,
};

class Failure : public std::exception {
public:
    Failure(ErrorKind kind, std::string message)
        : kind_(kind), message_(std::move(message)) {}

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    ErrorKind kind_;
    std::string message_;
};

// The module's usual refusal: general Exception with one English message.
[[noreturn]] inline void fail(std::string message) {
    throw Failure(ErrorKind::Exception, std::move(message));
}

[[noreturn]] inline void fail(ErrorKind kind, std::string message) {
    throw Failure(kind, std::move(message));
}

}  // namespace vz
