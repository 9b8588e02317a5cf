/*
 * Presents a whole file as one view, over a private read-only mapping where possible and otherwise
 * over a string filled by read calls; the view is valid while the object lives, since its
 * destructor removes the mapping.
 */
#include "source_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz {

SourceFile::~SourceFile() {
  if (mapped_ != nullptr) ::munmap(mapped_, mappedSize_);
}

int SourceFile::open(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  // mmap rejects a length of zero, so a reported size of 0 goes to the read loop instead.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (regular) {
    const auto size = static_cast<std::size_t>(st.st_size);
    // All pages at once: the lexer reads the whole file front to back.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      ::close(fd);
      mapped_ = p;
      mappedSize_ = size;
      text_ = std::string_view(static_cast<const char*>(p), size);
      return 0;
    }
    // A file system that cannot map: read it instead.
  }
  if (regular) contents_.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    contents_.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Set after the last append, since growth can move the bytes.
  text_ = contents_;
  return 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace qz
