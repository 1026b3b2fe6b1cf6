// MessageFileStorage: the queue of request messages whose exchange failed,
// kept for a later resend. The store is laid out for a pair of files per
// message (a ".todo" file with the message, a ".info" file with the
// connection), but no file is read, written or deleted: the queue lives in
// memory for the lifetime of its owner. The file names and the connection
// file's text are still composed as a persisting store would.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "wyr/comm/network_settings.h"

namespace wyr {

class MessageFileStorage {
 public:
  struct StoredMessage {
    std::string fileName;
    std::string message;  // the whole request XML
    NetworkSettings settings;
  };

  explicit MessageFileStorage(const char* folderName);
  MessageFileStorage(const MessageFileStorage&) = delete;
  MessageFileStorage& operator=(const MessageFileStorage&) = delete;

  const char* folderName() const { return m_folderName; }

  // Appends the message under a name made from the local time and the
  // millisecond clock. False only when memory runs out (nothing stored).
  bool storeMessage(const std::string& message, const NetworkSettings& settings);
  // A copy of the stored messages, in the order stored (empty when memory
  // runs out).
  std::vector<StoredMessage> getStoredMessages();
  // Removes the first stored message with the file name of message.
  void removeStoredMessage(const StoredMessage& message);
  // Runs the (empty) file deletions of every stored message; the list stays.
  void removeAllStoredMessages();
  void loadStoredMessages();

  // Whether a load has happened in this process (set by the operations above).
  static bool messagesLoaded();

  // The file operations of the queue; none touches the file system.
  static std::string makeFileName();
  static std::string infoFileName(const std::string& fileName);
  // The text of a connection file.
  static std::string networkInfoText(const NetworkSettings& settings);
  void storeNetworkInfo(std::string fileName, NetworkSettings settings);
  NetworkSettings loadNetworkInfo(std::string fileName);
  const char* getDataFolder() const { return nullptr; }
  std::vector<unsigned char> loadFile(const std::string& name);
  void saveFile(const std::string& name, const void* data, size_t size);
  void deleteFile(const std::string& name);
  std::vector<std::string> getStoredFilesNames();
  // Composes the name of a log file of the message; writes nothing.
  void logMessage(const std::string& name, const std::string& text, const char* tag);

 private:
  const char* m_folderName;
  std::string m_dataFolder;
  std::vector<StoredMessage> m_messages;
  std::mutex m_mutex;
};

}  // namespace wyr
