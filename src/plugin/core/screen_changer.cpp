// The screen names, the safe opening of the pipes and the pipe changer.

#include "plugin/core/screen_changer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <variant>

#include "macos/NSFileHandle.h"
#include "macos/NSLog.h"
#include "plugin/core/tr_installer_pane.h"

// Lets an outside program drive the installer's panes through a named pipe. initWithInputPath
// checks and opens the command pipe and installs a read handler; each read goes through readMsg
// and processData, which cuts it into messages, to processMsg, which shows a screen, sets the
// offline switch or opens the reply pipe. The panes must be registered through
// initializeWithIterators before a screen can be shown. The active iterator is the shared state:
// it resolves screen names, and it changes when another pane owns the requested screen. The
// changer keeps plain pointers to the iterators, so they must outlive their use here.
const char* const kScreenCommandPipePath = "/tmp/tavrins-gui-pics/live_installer.in";

namespace {

// The position in this table is the screen's number less one, so inserting or moving a name
// renumbers those after it.
const char* const kScreenNames[] = {
    "ID_MIVRA_INTROPANE_ALREADY_RUNNING_SHEET",
    "ID_MIVRA_INTROPANE_EULA_INIT",
    "ID_MIVRA_INTROPANE_EULA_DOWNLOAD",
    "ID_MIVRA_INTROPANE_EULA_DOWNLOAD_DONE",
    "ID_MIVRA_INTROPANE_EULA_AGREE",
    "ID_MIVRA_INTROPANE_EULA_SHEET",
    "ID_MIVRA_INTROPANE_EULA_OVERWRITE_SHEET",
    "ID_MIVRA_INFOPANE_YORL",
    "ID_MIVRA_INFOPANE_WIB",
    "ID_MIVRA_INFOPANE_YORL_TOOLTIP",
    "ID_MIVRA_INFOPANE_WIB_TOOLTIP",
    "ID_MIVRA_ERRORPANE_DOWNLOAD_FAIL",
    "ID_MIVRA_DOWNLOADPANE_INIT_YORL",
    "ID_MIVRA_DOWNLOADPANE_INIT_WIB",
    "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_KORV",
    "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_YORL",
    "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_WIB",
    "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_DONE",
    "ID_MIVRA_INFOPANE_YORL_OFFLINE",
    "ID_MIVRA_INFOPANE_WIB_OFFLINE",
    "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_OFFLINE",
};

// A text read as UTF-8 is nil when its bytes are not UTF-8; it is shown
// as "(null)" then.
bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its n followers must all be there: a two-byte lead as the last byte leaves
    // 1 <= 1 and is refused before s[i + k] is read.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, values above 0x10FFFF and surrogates. For example E0 80 80 decodes
    // to 0, which is below 0x800 and so should not take three bytes.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// The plug-in object's offline switch: "offline.pkg" as the offline data
// file's name when on, none when off.
constexpr const char* kOfflineKey = "offlineDataFilename";

// The object itself when it has the switch, else null (a bare TRPlugin).
std::shared_ptr<TRPlugin> WithOfflineSwitch(std::shared_ptr<TRPlugin> plugin) {
  if (plugin && std::holds_alternative<std::string>(plugin->valueForKey(kOfflineKey))) return plugin;
  return nullptr;
}

void SetOfflineSwitch(TRPlugin& plugin, bool offline) {
  plugin.setValueForKey(kOfflineKey, std::string(offline ? "offline.pkg" : ""));
}

}  // namespace

// Numbers start at 1, so that 0 is free to mean an unknown name: "ID_MIVRA_INTROPANE_EULA_INIT" at
// index 1 gives 2.
uint64_t parseIdMivra(const std::string& name) {
  for (size_t i = 0; i < sizeof kScreenNames / sizeof kScreenNames[0]; ++i)
    if (name == kScreenNames[i]) return i + 1;
  return 0;
}

// Whoever can write to the folder could exchange the pipe in it, so the folder must belong to this
// user alone. lstat makes a symbolic link fail as not being a folder.
bool CheckUserFolder(const std::string& dir, std::string* reason) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *reason = "folder " + dir + ": " + strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *reason = "folder " + dir + " is not a folder";
    return false;
  }
  if (st.st_uid != getuid()) {
    *reason = "folder " + dir + " is owned by another user";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *reason = "folder " + dir + " is writable by group or others";
    return false;
  }
  return true;
}

// Returns a descriptor that the caller must close, or -1 with the reason. The path is checked
// before the open, so that nothing but a pipe of this user is opened, and the opened object is
// then compared with the checked one.
int OpenUserFifo(const std::string& path, bool write, std::string* reason) {
  struct stat before;
  if (path.empty() || lstat(path.c_str(), &before) != 0) {
    *reason = path.empty() ? "no path" : strerror(errno);
    return -1;
  }
  if (S_ISLNK(before.st_mode)) {
    *reason = "a symbolic link";
    return -1;
  }
  if (!S_ISFIFO(before.st_mode)) {
    *reason = "not a named pipe";
    return -1;
  }
  if (before.st_uid != getuid()) {
    *reason = "owned by another user";
    return -1;
  }
  int fd;
  do {
    // Without O_NONBLOCK the open of a pipe waits until the other end is opened as well. A signal
    // may interrupt that wait, hence the loop.
    fd = open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *reason = strerror(errno);
    return -1;
  }
  struct stat after;
  // Device and inode together identify the file, so a difference means that the path led to
  // another object between lstat and open.
  if (fstat(fd, &after) != 0 || !S_ISFIFO(after.st_mode) || after.st_uid != getuid() ||
      after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    close(fd);
    *reason = "replaced while it was opened";
    return -1;
  }
  return fd;
}

TRPipePaneScreenChanger::TRPipePaneScreenChanger() { m_iterators.reserve(3); }

TRPipePaneScreenChanger::~TRPipePaneScreenChanger() {
  if (m_fifoOut) m_fifoOut->closeFile();
  // The handler holds a plain pointer to this object and must be gone before the object is.
  if (m_fifoIn) {
    m_fifoIn->setReadCompletionHandler(nullptr);
    m_fifoIn->closeFile();
  }
}

std::unique_ptr<TRPipePaneScreenChanger> TRPipePaneScreenChanger::initWithInputPath(const std::string& path) {
  std::string reason;
  size_t slash = path.rfind('/');
  // "/tmp/a/in" gives "/tmp/a", "/in" gives "/" and a bare "in" gives ".".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = -1;
  if (CheckUserFolder(dir, &reason)) fd = OpenUserFifo(path, false, &reason);
  if (fd < 0) {
    NSLog("Pipe %s doesn't exist (%s)", path.c_str(), reason.c_str());
    return nullptr;
  }
  std::unique_ptr<TRPipePaneScreenChanger> changer(new (std::nothrow) TRPipePaneScreenChanger());
  if (!changer) {
    close(fd);
    return nullptr;
  }
  changer->m_fifoIn = NSFileHandle::fileHandleWithFileDescriptor(fd);
  if (!changer->m_fifoIn) return nullptr;
  TRPipePaneScreenChanger* self = changer.get();
  changer->m_fifoIn->setReadCompletionHandler([self](const std::string& bytes) { self->readMsg(bytes); });
  changer->m_fifoIn->readInBackgroundAndNotify();
  return changer;
}

void TRPipePaneScreenChanger::readMsg(const std::string& bytes) {
  // An empty read is the end of the pipe: its writer has closed it, and a
  // new wait would only return at once again.
  if (bytes.empty()) {
    if (m_endObserver) m_endObserver();
    return;
  }
  processData(bytes);
  // One call waits for one read, so it has to be asked for again after the data is handled, or no
  // further command would arrive.
  if (m_fifoIn) m_fifoIn->readInBackgroundAndNotify();
}

// Only the first call registers anything; a later one returns false and leaves the list as it is.
bool TRPipePaneScreenChanger::initializeWithIterators(const std::vector<TRPaneScreenIterator*>& iterators) {
  if (m_isInitialized) return false;
  m_isInitialized = true;
  for (TRPaneScreenIterator* it : iterators) registerIterator(it);
  return true;
}

void TRPipePaneScreenChanger::registerIterator(TRPaneScreenIterator* iterator) {
  if (!iterator) return;
  m_iterators.push_back(iterator);
  // The first iterator that is not null becomes the active one, which setScreen needs to look up a
  // name.
  if (m_iterators.size() == 1) m_activeIterator = iterator;
}

void TRPipePaneScreenChanger::activateIterator(TRPaneScreenIterator* iterator) {
  TRPaneScreenIterator* previous = m_activeIterator;
  // Changed before the previous pane is told to move, because TRInstallerPane::requestedPane reads
  // the active iterator to find the destination.
  m_activeIterator = iterator;
  if (previous && previous != iterator) previous->moveToNextIteratorPane();
}

TRPaneScreenIterator* TRPipePaneScreenChanger::findIteratorForId(uint64_t id) const {
  for (TRPaneScreenIterator* it : m_iterators)
    if (it->isScreenId(id)) return it;
  return nullptr;
}

void TRPipePaneScreenChanger::reply(const std::string& text) {
  writeMsg(text);
  if (m_replyObserver) m_replyObserver(text, m_activeIterator);
}

// Looks the name up, cleans up the last screen, switches to the owning pane if needed and answers
// with one line, such as "ID_MIVRA_INFOPANE_WIB:OK".
void TRPipePaneScreenChanger::setScreen(const std::string& name) {
  TRPaneScreenIterator* active = m_activeIterator;
  const std::string shown = IsUtf8(name) ? name : "(null)";
  // Before any pane is registered there is nobody to show a screen.
  if (!active) {
    reply(shown + ":ERROR no handler defined for screen\n");
    return;
  }
  uint64_t id = active->getScreenId(name);
  if (id == 0) {
    reply(shown + ":ERROR unknown screen\n");
    return;
  }
  // Must come before activateIterator, while the old pane is still the active one. Asking for the
  // same screen again cleans up nothing but shows it once more.
  if (m_lastScreenId != 0 && m_lastScreenId != id && active->respondsToCleanUpScreen())
    active->cleanUpScreen(m_lastScreenId);
  m_lastScreenId = id;
  if (!active->isScreenId(id)) {
    TRPaneScreenIterator* owner = findIteratorForId(id);
    if (!owner) {
      reply(shown + ":ERROR no handler defined for screen\n");
      return;
    }
    activateIterator(owner);
  }
  reply(shown + (m_activeIterator->showScreenById(id) ? ":OK\n" : ":ERROR\n"));
}

void TRPipePaneScreenChanger::writeMsg(const std::string& text) {
  if (m_fifoOut) m_fifoOut->writeData(text);
}

void TRPipePaneScreenChanger::setOfflineMode(bool offline) {
  NSLog("Setting offline mode to %d", offline ? 1 : 0);
  // The plug-in object reaches the changer a little after the first pane has
  // made it; until then the panes' own object takes the switch.
  std::shared_ptr<TRPlugin> p = WithOfflineSwitch(plugin());
  for (size_t i = 0; !p && i < m_iterators.size(); ++i)
    if (auto* pane = dynamic_cast<TRInstallerPane*>(m_iterators[i])) p = WithOfflineSwitch(pane->plugin());
  if (p)
    SetOfflineSwitch(*p, offline);
  else
    m_pendingOffline = offline ? 1 : 0;
}

void TRPipePaneScreenChanger::setPlugin(const std::shared_ptr<TRPlugin>& plugin) {
  m_plugin = plugin;
  // A pending value of 1 or 0 is a switch that setOfflineMode could not deliver, and -1 means
  // none. It is kept until an object with the switch arrives, and then applied once.
  if (WithOfflineSwitch(plugin) && m_pendingOffline >= 0) {
    SetOfflineSwitch(*plugin, m_pendingOffline == 1);
    m_pendingOffline = -1;
  }
}

bool TRPipePaneScreenChanger::openReplyPipe(const std::string& path) {
  std::string reason;
  int fd = OpenUserFifo(path, true, &reason);
  if (fd < 0) {
    NSLog("Pipe %s doesn't exist (%s)", path.c_str(), reason.c_str());
    return false;
  }
  m_fifoOut = NSFileHandle::fileHandleWithFileDescriptor(fd);
  return m_fifoOut != nullptr;
}

// For 'o' only the text "1" turns offline mode on. 'i' is accepted until a reply pipe is open;
// before that writeMsg drops the answers.
bool TRPipePaneScreenChanger::processMsg(char command, const std::string& text) {
  switch (command) {
    case 'w': setScreen(text); return true;
    case 'o': setOfflineMode(text == "1"); return true;
    case 'i':
      if (m_fifoOut) return false;
      return openReplyPipe(text);
    default: return false;
  }
}

void TRPipePaneScreenChanger::processData(const std::string& data) {
  size_t start = 0;
  // start never exceeds the size, as end + 2 is at most data.size(), so the unsigned difference
  // cannot wrap.
  while (data.size() - start >= 2) {
    size_t end = data.find(std::string("\0\0", 2), start);
    // The text runs from the third byte to the first zero byte after it,
    // or to the end of the read.
    size_t text_from = start + 2;
    size_t zero = text_from < data.size() ? data.find('\0', text_from) : std::string::npos;
    size_t stop = zero == std::string::npos ? data.size() : zero;
    std::string text = text_from < stop ? data.substr(text_from, stop - text_from) : std::string();
    // The first byte is the command and the second is skipped. In "w.abc\0\0o.1\0\0" the first
    // text is "abc", start moves from 0 to 7, and 'o' then gets "1".
    processMsg(data[start], text);
    // Without a terminator the rest was the last message of this read.
    if (end == std::string::npos) return;
    start = end + 2;
  }
}
