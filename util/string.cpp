/*
 * Implements the byte-string helpers with the <cctype> functions, applied per byte, and
 * std::string searches. Each function returns a new string or vector and leaves its input
 * unchanged. The char Split overload forwards to the string one, and Trim is RTrim followed by
 * LTrim.
 */
#include "util/string.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace string {

namespace {

// The <cctype> functions take the byte as unsigned char; a plain char above 0x7f
// would be negative and undefined behaviour.
bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string ToLower(const std::string& text)
{
    std::string result = text;
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string ToUpper(const std::string& text)
{
    std::string result = text;
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string Trim(const std::string& text)
{
    // For an all-space input, RTrim already returns "", so LTrim has nothing left to scan.
    return LTrim(RTrim(text));
}

std::string LTrim(const std::string& text)
{
    size_t begin = 0;
    while (begin < text.size() && IsSpace(text[begin])) {
        ++begin;
    }
    return text.substr(begin);
}

std::string RTrim(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && IsSpace(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

std::string Replace(const std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty()) {
        return text;
    }
    std::string result;
    size_t start = 0;
    // The search resumes after the replaced match, so inserted text is never rescanned. For
    // example, Replace("aaa", "aa", "a") gives "a" plus the leftover "a", which is "aa".
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, start)) {
        result.append(text, start, pos - start);
        result += to;
        start = pos + from.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    return Split(text, std::string(1, separator));
}

std::vector<std::string> Split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> fields;
    if (text.empty()) {
        return fields;
    }
    if (separator.empty()) {
        fields.push_back(text);
        return fields;
    }
    size_t start = 0;
    for (size_t pos = text.find(separator); pos != std::string::npos;
         pos = text.find(separator, start)) {
        fields.push_back(text.substr(start, pos - start));
        // start jumps past the whole separator, so splitting "x, y" on ", " gives "x" and "y".
        start = pos + separator.size();
    }
    fields.push_back(text.substr(start));
    return fields;
}

std::string Format(const char* format, ...)
{
    if (!format) {
        return {};
    }
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length it needed. Past 4095 bytes the buffer holds the cut,
    // NUL-terminated text, and a negative value marks an encoding error.
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length < 0) {
        return {};
    }
    // The string is built up to the first NUL, so a "%c" given 0 ends the result at that byte.
    return buffer;
}

} // namespace string
