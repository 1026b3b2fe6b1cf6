// Module memory: code that ends up read-only and executable, mapped from an
// unlinked file, and raw page allocations.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "os_internal.h"
#include "platform/os/memory.h"
#include "platform/os/qir_thread.h"

// Optional hook: while it is null, qir_modmem_alloc logs nothing.
qir_log_fn qir_log = nullptr;

namespace qir::detail {
void LastFilename(char* out, size_t size);
}

// One mapping in three parts: code from base, data right behind it, then the extra pages.
// qir_modmem_prepare seals the first two and leaves the extra part writable; total_len covers all
// three for the unmapping.
struct _qir_hmodmem_t_ {
  uint64_t code_len;
  uint64_t data_len;
  uint64_t total_len;
  void* base;
};

namespace {

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The search runs once per process. The first caller's hint counts, later ones are ignored, and a
// failed search is not repeated either.
std::once_flag g_mapdir_once;
char g_mapdir[1024];
bool g_mapdir_found = false;

// A unique file in dir, already unlinked; -1 when none can be had.
int UnlinkedTempFile(const char* dir, const char* stem) {
  std::string path = std::string(dir) + "/" + stem + ".XXXXXX";
  // mkstemp writes the final name over the X characters, so it needs a writable, terminated copy.
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd == -1) return -1;
  qir::detail::SetCloexec(fd);
  // Once unlinked, the file lives only as long as a descriptor or mapping refers to it, so nothing
  // is left behind even after a crash.
  if (unlink(buf.data()) != 0) {
    // close may change errno, and the caller should see why unlink failed.
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool Usable(const char* dir) {
  if (!dir || !*dir) return false;
  int fd = UnlinkedTempFile(dir, "modmaptest");
  if (fd == -1) return false;
  bool ok = false;
  if (ftruncate(fd, static_cast<off_t>(PageSize())) == 0) {
    // Creating a file is not proof enough: a file system mounted noexec allows that but refuses an
    // executable mapping, so one page is really mapped.
    void* m = mmap(nullptr, PageSize(), PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    if (m != MAP_FAILED) {
      munmap(m, PageSize());
      ok = true;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

const char* qir_find_modmapdir(const char* hint) {
  std::call_once(g_mapdir_once, [hint] {
    // Tried in this order; Usable turns down unset variables and a null hint.
    const char* candidates[] = {getenv("MODMAPDIR"), hint, "/tmp", getenv("HOME")};
    for (const char* c : candidates) {
      if (Usable(c)) {
        strncpy(g_mapdir, c, sizeof g_mapdir - 1);
        g_mapdir[sizeof g_mapdir - 1] = '\0';
        g_mapdir_found = true;
        return;
      }
    }
  });
  if (!g_mapdir_found) {
    qir_set_last_error(QIR_ERROR_NOMODMAPDIR);
    return nullptr;
  }
  return g_mapdir;
}

_qir_hmodmem_t_* qir_modmem_alloc(size_t code, size_t data, size_t extra) {
  size_t page = PageSize();
  // Protection can only change by whole pages, so each part must fill its own. With 4096-byte
  // pages 8192 is accepted and 5000 is refused.
  if (code % page || data % page || extra % page) {
    qir_set_errno(QIR_ETYPE_ERRNO, EINVAL);
    return nullptr;
  }
  size_t total = code + data + extra;
  if (total < code || total == 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, EINVAL);
    return nullptr;
  }
  auto* m = static_cast<_qir_hmodmem_t_*>(calloc(1, sizeof(_qir_hmodmem_t_)));
  if (!m) {
    qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
    return nullptr;
  }
  // Writable at first, so that the caller can fill in code and data before qir_modmem_prepare.
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    free(m);
    return nullptr;
  }
  m->code_len = code;
  m->data_len = data;
  m->total_len = total;
  m->base = base;
  if (qir_log) {
    char name[1024];
    qir::detail::LastFilename(name, sizeof name);
    qir_log(2, "%s(0x%zx, 0x%zx, 0x%zx) = %p", name, code, data, extra, base);
  }
  return m;
}

void* qir_modmem_get(_qir_hmodmem_t_* m) { return m ? m->base : nullptr; }

// Call this once code and data are in place. The code is written to a file and mapped back over
// its own addresses, so its pages are at no point writable and executable together. Data merely
// becomes read-only.
int qir_modmem_prepare(_qir_hmodmem_t_* m) {
  if (m->code_len != 0) {
    const char* dir = qir_find_modmapdir(nullptr);
    if (!dir) return -1;  // own error 18 is set
    int fd = UnlinkedTempFile(dir, "modmap");
    if (fd == -1 || writefull(fd, m->base, m->code_len) < 0) {
      int e = errno;
      if (fd != -1) close(fd);
      qir_set_errno(QIR_ETYPE_ERRNO, e);
      errno = e;
      return -1;
    }
    // MAP_FIXED swaps the pages at the same address, so pointers into the code stay valid. The
    // file must be complete by now, as the old contents are gone afterwards.
    void* r = mmap(m->base, m->code_len, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_FIXED, fd, 0);
    int e = errno;
    // The mapping keeps the unlinked file alive without the descriptor.
    close(fd);
    if (r == MAP_FAILED) {
      qir_set_errno(QIR_ETYPE_ERRNO, e);
      errno = e;
      return -1;
    }
  }
  if (m->data_len != 0) {
    char* data = static_cast<char*>(m->base) + m->code_len;
    if (mprotect(data, m->data_len, PROT_READ) != 0) {
      qir_set_errno(QIR_ETYPE_ERRNO, errno);
      return -1;
    }
  }
  return 0;
}

void qir_modmem_free(_qir_hmodmem_t_* m) {
  if (!m) return;
  // One call removes the whole range, although prepare may have split it into several mappings.
  QIR_ASSERT(munmap(m->base, m->total_len) == 0);
  free(m);
}

// The first 32 bytes hold the mapped length for qir_free_memory, and the caller gets the address
// behind them. Bit 0 of flags adds execute permission.
void* qir_alloc_memory(size_t n, int flags) {
  size_t page = PageSize();
  // Keeps the rounding below from wrapping to a small length.
  if (n > SIZE_MAX - 32 - page) {
    qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
    errno = ENOMEM;
    return nullptr;
  }
  // Rounded up to whole pages, header included. With 4096-byte pages, 4064 bytes take one page and
  // 4065 take two.
  size_t len = (n + 32 + page - 1) / page * page;
  int prot = PROT_READ | PROT_WRITE | ((flags & 1) ? PROT_EXEC : 0);
  void* p = mmap(nullptr, len, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    return nullptr;
  }
  *static_cast<uint64_t*>(p) = len;
  return static_cast<char*>(p) + 32;
}

// Takes only pointers from qir_alloc_memory, since the length is read from the 32 bytes in front.
void qir_free_memory(void* p) {
  if (!p) return;
  char* base = static_cast<char*>(p) - 32;
  uint64_t len = *reinterpret_cast<uint64_t*>(base);
  if (munmap(base, len) != 0) qir_set_errno(QIR_ETYPE_ERRNO, errno);
}
