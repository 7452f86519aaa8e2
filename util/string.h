#pragma once

#include <string>
#include <vector>

// Byte-string helpers. Case conversion and white space follow the C library's
// classification of single bytes, so multi-byte UTF-8 sequences pass through unchanged.
namespace string {

std::string ToLower(const std::string& text);
std::string ToUpper(const std::string& text);

std::string Trim(const std::string& text);
std::string LTrim(const std::string& text);
std::string RTrim(const std::string& text);

// Every occurrence of from, scanning left to right; an empty from changes nothing.
std::string Replace(const std::string& text, const std::string& from, const std::string& to);

// Fields between separators, empty ones included ("a,,b" has three; "a," has two).
// An empty text has no fields; an empty string separator leaves the text whole.
std::vector<std::string> Split(const std::string& text, char separator);
std::vector<std::string> Split(const std::string& text, const std::string& separator);

// printf-style; the result is cut at 4095 bytes.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace string
