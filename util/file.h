#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Path and file helpers on UTF-8 byte strings, for code that must not depend on Qt
// (the logging library, the HTTP download). Splitting accepts "/" and "\\"; joining
// always uses "/". Nothing here throws or logs: failures come back as false, 0 or empty.
namespace file {

// dir + "/" + name.
std::string GeneratePath(const std::string& dir, const std::string& name);

// Local time of now as "YYYY-MM-DD hh-mm-ss.ext" ("_" instead of the space if underscore).
std::string GenerateDatetimeFilename(const char* ext, bool underscore);

// path if nothing exists there, else the first free "dir/base(n)ext" with n = 2, 3, ...
std::string GetNextName(const std::string& path);

// Directory part: before the last "/" (before the last "\\" when there is no "/");
// the whole path when it has no separator.
std::string GetFilePath(const std::string& path);
// Name part: after the last separator, found as in GetFilePath.
std::string GetFileName(const std::string& path);
// GetFileName without its last "." and what follows.
std::string GetBaseName(const std::string& path);
// From the last "." of the name part to the end, dot included; empty without one.
std::string GetExtension(const std::string& path);
// Before the first "/" (before the first "\\" when there is no "/"); the whole path
// when it has no separator.
std::string GetRootPath(const std::string& path);

// Creates every missing directory along path (mode 0775). True also for an empty path.
bool MkDirs(const std::string& path);
// Removes an empty directory.
bool RmDir(const std::string& path);
bool RmFile(const std::string& path);
// Whether anything (file or directory) exists at path.
bool IsFileExist(const std::string& path);
bool IsDirExist(const std::string& path);
// True also for a directory that cannot be read.
bool IsDirEmpty(const std::string& path);

// Entries under dir, subdirectories included whatever recursive says. type (any case):
// "all", "dir" or "file"; anything else lists nothing. exts such as ".log" filter
// regular files without regard to case; empty means every file.
std::vector<std::string> GetFileList(const std::string& dir, const std::vector<std::string>& exts,
                                     const std::string& type, bool recursive);
// Walk behind GetFileList; exts must already be lower case. Symbolic links are skipped,
// so a link back up the tree cannot make the walk endless.
void GetFiles(std::vector<std::string>& out, const std::string& dir,
              const std::vector<std::string>& exts, bool all, bool dirs, bool files);

uint64_t GetFileSize(const std::string& path);
// Free bytes of the file system holding path.
uint64_t GetDiskFreeSpace(const std::string& path);

// fopen; the caller closes the stream.
FILE* Open(const std::string& path, const char* mode);

// Home directory + "/Library/Application Support/" + name.
std::string GetAppDataPath(const std::string& name);
std::string GetTempDir();
// The running executable and its directory; empty where /proc/self/exe does not exist.
std::string GetAbsFile();
std::string GetAbsFilePath();

bool IsRelative(const std::string& path);
// Empty when the current directory cannot be determined or the path is empty.
std::string GetAbsolutePath(const std::string& path);

// Platform hook; does nothing here.
void OpenFilePath(const std::string& path);

} // namespace file
