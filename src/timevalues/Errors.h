// Errors raised by the time value types: a bad argument, an argument out of range, an overflow.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace timevalues {

// A bad argument. what() is the message, then " (Parameter 'name')" when a name is given.
class ArgumentException : public std::invalid_argument {
 public:
  explicit ArgumentException(std::string message, std::string paramName = {});

  // The message without the parameter suffix.
  const std::string& Message() const { return message_; }
  // Name of the offending argument; empty when no single argument is to blame.
  const std::string& ParamName() const { return paramName_; }

 protected:
  ArgumentException(std::string message, std::string paramName, const std::string& fullText);

 private:
  std::string message_;
  std::string paramName_;
};

// An argument outside its valid range. what() adds "\nActual value was V." when the value is known.
class ArgumentOutOfRangeException : public ArgumentException {
 public:
  ArgumentOutOfRangeException(std::string paramName, std::string message,
                              std::optional<std::string> actualValue = std::nullopt);

  // The rejected value as text, when it was given.
  const std::optional<std::string>& ActualValue() const { return actualValue_; }

  // "Specified argument was out of the range of valid values."
  static const char* const kDefaultMessage;

 private:
  std::optional<std::string> actualValue_;
};

// An arithmetic result that does not fit its type.
class OverflowException : public std::overflow_error {
 public:
  explicit OverflowException(const std::string& message) : std::overflow_error(message) {}
};

}  // namespace timevalues
