// atomic_file.cpp: output files written whole or not at all (see the header).
#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <vector>

#include "input_error.hpp"

namespace dederir_cli {
namespace {

// A path the tool cannot use is the caller's input (exit status 2) ...
[[noreturn]] void fail(const std::string& path, const std::string& what, int err) {
  throw input_error(path, what + ": " + std::strerror(err));
}

// ... but content the system would not take once the file is open (a full
// disk, a size limit, an I/O error) is the system's refusal (exit status 1).
[[noreturn]] void write_failed(const std::string& path, const std::string& what, int err) {
  throw OutputError(path + ": " + what + ": " + std::strerror(err));
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Writes all of content to fd, retrying short writes and interrupted calls;
// returns 0 or the errno of the failing write.
int write_all(int fd, const std::string& content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t got = ::write(fd, p, left);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += got;
    left -= static_cast<std::size_t>(got);
  }
  return 0;
}

// Where the content must go: the path to replace by rename, the path to
// write through (a FIFO, a device, a link under /dev or /proc), or one of
// this process's own descriptors (/dev/stdout, /proc/self/fd/N, /dev/fd/N).
struct Target {
  std::string path;
  bool write_through = false;
  int own_fd = -1;
  bool exists = false;
  struct stat st {};
};

// N of /proc/self/fd/N or /dev/fd/N, else -1.
int own_descriptor(const std::string& path) {
  for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    if (!starts_with(path, prefix)) continue;
    const std::string digits = path.substr(std::strlen(prefix));
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::stoi(digits);
  }
  return -1;
}

// Follows symbolic links one hop at a time, so that a link into /dev or /proc
// (whose target names a descriptor, not a file to replace) is recognised.
Target resolve(const std::string& path) {
  Target t;
  t.path = path;
  for (int hops = 0;; ++hops) {
    if (lstat(t.path.c_str(), &t.st) != 0) {
      if (errno != ENOENT) fail(path, "cannot inspect", errno);
      t.exists = false;
      return t;  // a new file (possibly the target of a dangling link)
    }
    t.exists = true;
    if (!S_ISLNK(t.st.st_mode)) break;
    if (hops == 40) fail(path, "cannot follow", ELOOP);
    // A descriptor of this process: written as the descriptor itself, so
    // that what the tool prints there and the file stay in order (a new
    // open of a redirected stdout would start at offset 0 of its own).
    t.own_fd = own_descriptor(t.path);
    if (t.own_fd >= 0) {
      if (fstat(t.own_fd, &t.st) != 0) fail(path, "cannot write to the descriptor", errno);
      t.write_through = true;
      return t;
    }
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t len = readlink(t.path.c_str(), buf.data(), PATH_MAX);
    if (len < 0) fail(path, "cannot follow the link", errno);
    const std::string link(buf.data(), static_cast<std::size_t>(len));
    // Other links under /proc name descriptors or kernel objects, not files
    // to replace: written through.
    if (starts_with(t.path, "/proc/")) {
      t.write_through = true;
      if (stat(t.path.c_str(), &t.st) != 0) fail(path, "cannot open", errno);
      return t;
    }
    t.path = link[0] == '/' ? link : parent_of(t.path) + "/" + link;
  }
  if (S_ISDIR(t.st.st_mode)) throw input_error(path, "is a directory, not a file");
  if (S_ISSOCK(t.st.st_mode)) throw input_error(path, "is a socket, not a file");
  if (!S_ISREG(t.st.st_mode)) t.write_through = true;  // FIFO, character or block device
  return t;
}

void write_through(const std::string& path, const Target& t, const std::string& content) {
  if (t.own_fd >= 0) {
    std::fflush(nullptr);  // what the tool printed before comes first
    const int err = write_all(t.own_fd, content);
    if (err != 0) write_failed(path, "write failed", err);
    return;
  }
  // A regular file reached through a link under /proc is appended to;
  // FIFOs and devices ignore O_APPEND.
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(t.st.st_mode) ? O_APPEND : 0);
  const int fd = ::open(t.path.c_str(), flags);
  if (fd < 0) fail(path, "cannot open for writing", errno);
  const int err = write_all(fd, content);
  if (::close(fd) != 0 && err == 0) write_failed(path, "write failed", errno);
  if (err != 0) write_failed(path, "write failed", err);
}

// 0666 less the umask.  The umask is read from /proc/self/status where the
// kernel reports it: setting it to read it back would change it for a
// moment for every thread of the process.
mode_t new_file_mode() {
  mode_t mask = 0;
  bool known = false;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned value = 0;
    while (!known && std::fgets(line, sizeof line, f))
      known = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(f);
    mask = static_cast<mode_t>(value);
  }
  if (!known) {
    mask = ::umask(0);
    ::umask(mask);
  }
  return 0666 & ~mask;
}

void replace_by_rename(const std::string& path, const Target& t, const std::string& content) {
  if (t.exists && ::access(t.path.c_str(), W_OK) != 0)
    fail(path, "cannot replace", errno);
  std::string tmp = parent_of(t.path) + "/." + base_of(t.path) + ".XXXXXX.tmp";
  const int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) fail(path, "cannot create a temporary file in " + parent_of(t.path), errno);

  int err = write_all(fd, content);
  const mode_t mode = t.exists ? (t.st.st_mode & 07777) : new_file_mode();
  if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && t.exists && (t.st.st_uid != ::geteuid() || t.st.st_gid != ::getegid()))
    (void)::fchown(fd, t.st.st_uid, t.st.st_gid);  // kept where permitted
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), t.path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    write_failed(path, "write failed, file left as it was", err);
  }
}

}  // namespace

void write_file_atomically(const std::string& path, const std::string& content) {
  if (path.empty()) throw input_error("(output)", "empty file name");
  const Target t = resolve(path);
  if (t.write_through)
    write_through(path, t, content);
  else
    replace_by_rename(path, t, content);
}

}  // namespace dederir_cli
