// Error texts of the time value types.
#include "timevalues/Errors.h"

#include <utility>

namespace timevalues {
namespace {

// Builds the full what() text up front, because std::invalid_argument takes its text only at
// construction. The public ArgumentException constructor gets it from WithParam, while
// ArgumentOutOfRangeException passes a text finished by WithActual to the protected constructor.
// The message and the parameter name are also kept apart for the accessors.
std::string WithParam(const std::string& message, const std::string& paramName) {
  if (paramName.empty()) return message;
  return message + " (Parameter '" + paramName + "')";
}

std::string WithActual(const std::string& message, const std::string& paramName,
                       const std::optional<std::string>& actualValue) {
  std::string text = WithParam(message, paramName);
  if (actualValue) text += "\nActual value was " + *actualValue + ".";
  return text;
}

}  // namespace

const char* const ArgumentOutOfRangeException::kDefaultMessage =
    "Specified argument was out of the range of valid values.";

// The base is initialised before the members, so WithParam reads both strings before they are
// moved from.
ArgumentException::ArgumentException(std::string message, std::string paramName)
    : std::invalid_argument(WithParam(message, paramName)),
      message_(std::move(message)),
      paramName_(std::move(paramName)) {}

ArgumentException::ArgumentException(std::string message, std::string paramName, const std::string& fullText)
    : std::invalid_argument(fullText), message_(std::move(message)), paramName_(std::move(paramName)) {}

// message and paramName are copied here, since WithActual reads them in the same argument list,
// whose evaluation order is unspecified.
ArgumentOutOfRangeException::ArgumentOutOfRangeException(std::string paramName, std::string message,
                                                         std::optional<std::string> actualValue)
    : ArgumentException(message, paramName, WithActual(message, paramName, actualValue)),
      actualValue_(std::move(actualValue)) {}

}  // namespace timevalues
