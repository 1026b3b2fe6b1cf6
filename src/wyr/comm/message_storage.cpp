// The in-memory queue of request messages to send again.
#include "wyr/comm/message_storage.h"

#include <atomic>
#include <cstdio>

#include "platform/os/qir_time.h"

namespace wyr {
namespace {

// One flag for the whole process, shared by every storage object. Relaxed order is enough because
// no other data is published through it; the queue itself is guarded by m_mutex.
std::atomic<bool> g_loaded{false};

void SetLoaded() { g_loaded.store(true, std::memory_order_relaxed); }

// Local hour, minute and second of now; zeros when the clock cannot be read.
void LocalHms(int* h, int* m, int* s) {
  _qir_tm_t_ tm{};
  *h = *m = *s = 0;
  if (qir_localtime(qir_get_time(), &tm) == 0) {
    *h = tm.tm_hour;
    *m = tm.tm_min;
    *s = tm.tm_sec;
  }
}

}  // namespace

MessageFileStorage::MessageFileStorage(const char* folderName) : m_folderName(folderName) {}

// True once a message was stored, the list was fetched, or a load or a removal of all messages was
// requested, whichever storage object did it. Removing a single message does not set it.
bool MessageFileStorage::messagesLoaded() { return g_loaded.load(std::memory_order_relaxed); }

std::string MessageFileStorage::makeFileName() {
  int h, m, s;
  LocalHms(&h, &m, &s);
  const unsigned ms = static_cast<unsigned>(qir_clock_start() & 0xFFFFFFFFu);
  char name[64];
  snprintf(name, sizeof name, "%02d%02d%02d_%08X.todo", h, m, s, ms);
  return name;
}

std::string MessageFileStorage::infoFileName(const std::string& fileName) { return fileName + ".info"; }

// Three lines split by CR LF, with none after the last, such as addr:host, port:443 and req:/path.
std::string MessageFileStorage::networkInfoText(const NetworkSettings& settings) {
  return "addr:" + settings.serverAddress + "\r\nport:" + std::to_string(settings.port) +
         "\r\nreq:" + settings.requestPath;
}

bool MessageFileStorage::storeMessage(const std::string& message, const NetworkSettings& settings) {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetLoaded();
  try {
    StoredMessage stored{makeFileName(), message, settings};
    // Must come before the move below, which would leave stored.fileName without its text. If
    // memory runs out in either step the queue is unchanged and the caller gets false.
    storeNetworkInfo(stored.fileName, settings);
    m_messages.push_back(std::move(stored));
    return true;
  } catch (...) {
    return false;
  }
}

void MessageFileStorage::storeNetworkInfo(std::string fileName, NetworkSettings settings) {
  const std::string info = infoFileName(fileName);
  const std::string text = networkInfoText(settings);
  saveFile(info, text.data(), text.size());
}

NetworkSettings MessageFileStorage::loadNetworkInfo(std::string fileName) {
  (void)loadFile(infoFileName(fileName));
  return NetworkSettings();
}

// Hands out a copy made under the lock, so a caller can walk the list while messages are added or
// removed, as retryStoredMessages does. When the copy cannot be made the result is empty, just as
// for an empty queue.
std::vector<MessageFileStorage::StoredMessage> MessageFileStorage::getStoredMessages() {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetLoaded();
  try {
    return m_messages;
  } catch (...) {
    return {};
  }
}

// Matches on the file name alone, so a copy from getStoredMessages identifies its entry. A name
// that is no longer queued is ignored.
void MessageFileStorage::removeStoredMessage(const StoredMessage& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
    if (it->fileName != message.fileName) continue;
    try {
      deleteFile(infoFileName(it->fileName));
    } catch (...) {
      // Only the name of a deletion that does nothing was lost.
    }
    // erase invalidates the iterator, so the loop must end right after it.
    m_messages.erase(it);
    return;
  }
}

void MessageFileStorage::removeAllStoredMessages() {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetLoaded();
  try {
    for (const StoredMessage& m : m_messages) deleteFile(infoFileName(m.fileName));
  } catch (...) {
  }
}

void MessageFileStorage::loadStoredMessages() { SetLoaded(); }

// The queue lives in memory only: reading, saving, deleting and listing files do nothing, and the
// messages last no longer than this object.
std::vector<unsigned char> MessageFileStorage::loadFile(const std::string&) { return {}; }

void MessageFileStorage::saveFile(const std::string&, const void*, size_t) {}

void MessageFileStorage::deleteFile(const std::string&) {}

std::vector<std::string> MessageFileStorage::getStoredFilesNames() { return {}; }

void MessageFileStorage::logMessage(const std::string& name, const std::string& text, const char* tag) {
  (void)name;
  (void)text;
  int h, m, s;
  LocalHms(&h, &m, &s);
  char file[128];
  snprintf(file, sizeof file, "%02d%02d%02d_%d_%s.xml", h, m, s,
           static_cast<int>(static_cast<uint32_t>(qir_hpclock_get())), tag != nullptr ? tag : "");
}

}  // namespace wyr
