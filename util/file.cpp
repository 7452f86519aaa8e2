/*
 * Implements the path and file helpers with POSIX calls and plain string searches. GetFilePath,
 * GetFileName, GetBaseName and GetExtension all find the separator through LastSeparator, so they
 * agree on which separator counts. GetNextName is built from those helpers and IsFileExist.
 * GetFileList lower-cases the extensions and the type once, then hands the work to GetFiles.
 * GetFiles walks the tree depth-first and recurses into every directory it meets.
 */
#include "util/file.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "util/string.h"

namespace file {

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// "/" takes precedence; "\\" only counts in paths that have no "/" at all.
size_t LastSeparator(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // For "a/b\\c" this gives 1, so GetFileName returns "b\\c" and the later "\\" is ignored.
    return slash != std::string::npos ? slash : path.rfind('\\');
}

size_t FirstSeparator(const std::string& path)
{
    const size_t slash = path.find('/');
    // Same rule from the front: a "\\" counts only when the path has no "/" anywhere.
    return slash != std::string::npos ? slash : path.find('\\');
}

} // namespace

std::string GeneratePath(const std::string& dir, const std::string& name)
{
    // The parts are joined as they are, so a dir that already ends in "/" yields "//".
    return dir + "/" + name;
}

std::string GenerateDatetimeFilename(const char* ext, bool underscore)
{
    // Not std::time(): it reads a coarse clock that can trail the precise one, which the log
    // lines use, by a tick, and so name a file after the second before.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    // The reentrant localtime_r fills a local struct instead of a shared static one.
    localtime_r(&now, &local);
    char buffer[256];
    // A null ext still leaves the trailing ".", so the name ends in a dot.
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d%c%02d-%02d-%02d.%s", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, underscore ? '_' : ' ', local.tm_hour,
                  local.tm_min, local.tm_sec, ext ? ext : "");
    return buffer;
}

std::string GetNextName(const std::string& path)
{
    if (!IsFileExist(path)) {
        return path;
    }
    // A bare name has no directory part (GetFilePath would return the name itself), so
    // its candidates stay beside it rather than under a directory named like the file.
    const std::string dir =
        LastSeparator(path) == std::string::npos ? std::string() : GetFilePath(path) + "/";
    // For an existing "logs/app.txt", dir is "logs/", base "app" and ext ".txt", so the candidates
    // are "logs/app(2).txt", "logs/app(3).txt" and so on.
    const std::string base = GetBaseName(path);
    const std::string ext = GetExtension(path);
    // The loop has no bound and ends only when a candidate does not exist.
    for (unsigned long n = 2;; ++n) {
        std::string candidate = dir + base + "(" + std::to_string(n) + ")" + ext;
        if (!IsFileExist(candidate)) {
            return candidate;
        }
    }
}

std::string GetFilePath(const std::string& path)
{
    const size_t pos = LastSeparator(path);
    // When the only separator is the leading one, as in "/x", substr(0, 0) gives an empty
    // directory.
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string GetFileName(const std::string& path)
{
    const size_t pos = LastSeparator(path);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string GetBaseName(const std::string& path)
{
    const std::string name = GetFileName(path);
    const size_t dot = name.rfind('.');
    // Only the last dot is cut: "a.tar.gz" gives "a.tar", and ".bashrc" gives "".
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string GetExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    // A dot in a directory name ("a.b/c") is no extension.
    const size_t sep = LastSeparator(path);
    if (sep != std::string::npos && dot < sep) {
        return {};
    }
    return path.substr(dot);
}

std::string GetRootPath(const std::string& path)
{
    // An absolute path such as "/usr/lib" has its first separator at 0, so the result is empty.
    const size_t pos = FirstSeparator(path);
    return pos == std::string::npos ? path : path.substr(0, pos);
}

bool MkDirs(const std::string& path)
{
    // Each prefix that ends at a separator or at the last character is checked in turn. For
    // "a/b/c" the prefixes are "a/", "a/b/" and "a/b/c". An empty path skips the loop and returns
    // true.
    for (size_t i = 0; i < path.size(); ++i) {
        if (!IsSeparator(path[i]) && i + 1 != path.size()) {
            continue;
        }
        const std::string prefix = path.substr(0, i + 1);
        // access comes first, so existing levels are skipped. A non-directory at some level passes
        // that check, and the next mkdir below it fails.
        if (::access(prefix.c_str(), F_OK) != 0 && ::mkdir(prefix.c_str(), 0775) != 0) {
            return false;
        }
    }
    return true;
}

bool RmDir(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0;
}

bool RmFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool IsFileExist(const std::string& path)
{
    struct stat info;
    // stat follows symbolic links, so a link whose target is missing counts as absent.
    return ::stat(path.c_str(), &info) == 0;
}

bool IsDirExist(const std::string& path)
{
    // The trailing "/" makes the check fail for anything that is not a directory.
    std::string dir = path;
    if (dir.empty() || !IsSeparator(dir.back())) {
        dir += '/';
    }
    // For a regular file "x", the call checks "x/", which fails with ENOTDIR.
    return ::access(dir.c_str(), F_OK) == 0;
}

bool IsDirEmpty(const std::string& path)
{
    // "all" also lists subdirectories, so a directory holding only empty subdirectories is not
    // empty. An unopenable directory lists nothing and therefore counts as empty.
    return GetFileList(path, {}, "all", false).empty();
}

std::vector<std::string> GetFileList(const std::string& dir, const std::vector<std::string>& exts,
                                     const std::string& type, bool /*recursive*/)
{
    std::vector<std::string> lowerExts;
    // Lowering the wanted extensions once means GetFiles only has to lower each file's own
    // extension.
    lowerExts.reserve(exts.size());
    for (const std::string& ext : exts) {
        lowerExts.push_back(string::ToLower(ext));
    }

    std::vector<std::string> out;
    const std::string kind = string::ToLower(type);
    // Each accepted kind sets exactly one of the three flags. Any other type string leaves out
    // empty.
    if (kind == "all") {
        GetFiles(out, dir, lowerExts, true, false, false);
    } else if (kind == "dir") {
        GetFiles(out, dir, lowerExts, false, true, false);
    } else if (kind == "file") {
        GetFiles(out, dir, lowerExts, false, false, true);
    }
    return out;
}

void GetFiles(std::vector<std::string>& out, const std::string& dir,
              const std::vector<std::string>& exts, bool all, bool dirs, bool files)
{
    DIR* handle = ::opendir(dir.c_str());
    // An unreadable directory adds nothing, at the top or at any depth, and no error is reported.
    if (!handle) {
        return;
    }
    while (const dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        // Skipping "." and ".." keeps the walk from revisiting the same directory or climbing out
        // of it.
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir + "/" + name;
        unsigned char kind = entry->d_type;
        // Some file systems leave the type open; lstat, not stat, so links stay skipped.
        if (kind == DT_UNKNOWN) {
            struct stat info;
            if (::lstat(path.c_str(), &info) != 0) {
                continue;
            }
            // Links, sockets and other non-regular entries become DT_UNKNOWN, as DT_LNK entries
            // already are, so neither branch below takes them.
            kind = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }

        if (kind == DT_DIR) {
            if (all || dirs) {
                out.push_back(path);
            }
            // The walk recurses whatever the flags are, so a "file" listing still finds files at
            // any depth.
            GetFiles(out, path, exts, all, dirs, files);
        } else if (kind == DT_REG && (all || files)) {
            if (exts.empty() || std::find(exts.begin(), exts.end(),
                                          string::ToLower(GetExtension(name))) != exts.end()) {
                out.push_back(path);
            }
        }
    }
    ::closedir(handle);
}

uint64_t GetFileSize(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // A missing file and an empty file both give 0.
        return 0;
    }
    return static_cast<uint64_t>(info.st_size);
}

uint64_t GetDiskFreeSpace(const std::string& path)
{
    struct statvfs info;
    if (::statvfs(path.c_str(), &info) != 0) {
        return 0;
    }
    // The result is free blocks times block size. Both values are widened before multiplying, so
    // large volumes do not overflow.
    return static_cast<uint64_t>(info.f_bsize) * static_cast<uint64_t>(info.f_bfree);
}

FILE* Open(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

std::string GetAppDataPath(const std::string& name)
{
    // The reentrant form: the plain lookup returns a static record other threads may reuse.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, and 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd record{};
    passwd* found = nullptr;
    // A uid with no entry still returns 0 with found left null, so found is checked as well as the
    // return code.
    if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return {};
    }
    return std::string(found->pw_dir) + "/Library/Application Support/" + name;
}

std::string GetTempDir()
{
    return "/tmp/";
}

std::string GetAbsFile()
{
    char buffer[PATH_MAX];
    // readlink does not NUL-terminate, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    // A full buffer may mean the target was cut short.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        return {};
    }
    return std::string(buffer, static_cast<size_t>(length));
}

std::string GetAbsFilePath()
{
    const std::string exe = GetAbsFile();
    return exe.empty() ? std::string() : GetFilePath(exe);
}

bool IsRelative(const std::string& path)
{
    // has_root_directory is false for "" and for "a/b", so both count as relative.
    return !std::filesystem::path(path).has_root_directory();
}

std::string GetAbsolutePath(const std::string& path)
{
    std::error_code error;
    // The error_code overload reports failure instead of throwing.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string() : absolute.string();
}

void OpenFilePath(const std::string& /*path*/)
{
}

} // namespace file
