// The screenshot mode: an outside program names screens of the section on
// a named pipe, one at a time, and the panes bring them up. The screen
// iterator is what every pane answers; the pipe changer reads the command
// pipe, moves to the owning pane, shows the screen and answers on the reply
// pipe. No path of the product starts it.
//
// Pipes: the command pipe and every reply path must be named pipes of the
// real user, looked at without following links, the command pipe in a
// folder of the user's that group and others cannot write. Anything else is
// refused, so that whoever writes the command pipe cannot make the process
// open some other file of the user's.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSFileHandle;
class TRPlugin;

class TRPaneScreenIterator {
 public:
  virtual ~TRPaneScreenIterator() = default;
  // Screen name -> screen id; 0 for a name that is not a screen.
  virtual uint64_t getScreenId(const std::string& name) = 0;
  // YES when the screen is shown.
  virtual bool showScreenById(uint64_t id) = 0;
  // YES when this kind of pane owns the screen id.
  virtual bool isScreenId(uint64_t id) const = 0;
  // Whether cleanUpScreen is answered at all, and undoing what a screen opened.
  virtual bool respondsToCleanUpScreen() const { return false; }
  virtual void cleanUpScreen(uint64_t /*id*/) {}
  virtual void moveToNextIteratorPane() = 0;
};

// The screen names and their ids (1 to 21); 0 for any other text.
uint64_t parseIdMivra(const std::string& name);

// The fixed command pipe.
extern const char* const kScreenCommandPipePath;

// Opens path as a named pipe of the real user for reading (write false) or
// writing: the entry itself (not followed) must be a FIFO owned by getuid(),
// opened with O_NOFOLLOW and still the same FIFO once open. Blocks until the
// other side opens. -1 with *reason on refusal.
int OpenUserFifo(const std::string& path, bool write, std::string* reason);
// YES when dir is a folder (not a link) of the real user that group and
// others cannot write; else *reason.
bool CheckUserFolder(const std::string& dir, std::string* reason);

class TRPipePaneScreenChanger {
 public:
  // A changer without a command pipe (its commands come through processData).
  TRPipePaneScreenChanger();
  virtual ~TRPipePaneScreenChanger();

  // Opens the command pipe at path and starts reading it; null (and one log
  // line) when path is not a safe named pipe.
  static std::unique_ptr<TRPipePaneScreenChanger> initWithInputPath(const std::string& path);

  // Refused (NO) when already initialised.
  bool initializeWithIterators(const std::vector<TRPaneScreenIterator*>& iterators);
  void registerIterator(TRPaneScreenIterator* iterator);
  void activateIterator(TRPaneScreenIterator* iterator);
  TRPaneScreenIterator* findIteratorForId(uint64_t id) const;
  void setScreen(const std::string& name);
  void setOfflineMode(bool offline);
  // The messages of one read: command byte, an ignored byte, the text up to
  // the first zero byte, and two zero bytes between messages.
  void processData(const std::string& data);
  virtual bool processMsg(char command, const std::string& text);
  void writeMsg(const std::string& text);

  const std::vector<TRPaneScreenIterator*>& iterators() const { return m_iterators; }
  bool isInitialized() const { return m_isInitialized; }
  uint64_t lastScreenId() const { return m_lastScreenId; }
  TRPaneScreenIterator* activeIterator() const { return m_activeIterator; }
  void setActiveIterator(TRPaneScreenIterator* iterator) { m_activeIterator = iterator; }
  // The plug-in object whose offline switch, its key "offlineDataFilename",
  // the offline command sets; an object without that key has no switch.
  std::shared_ptr<TRPlugin> plugin() const { return m_plugin.lock(); }
  // An offline switch that came before any plug-in object is applied here.
  void setPlugin(const std::shared_ptr<TRPlugin>& plugin);
  bool hasReplyPipe() const { return m_fifoOut != nullptr; }

  // Told after each reply to a screen command, with the pane that shows it
  // (the host's snapshots).
  void setReplyObserver(std::function<void(const std::string& reply, TRPaneScreenIterator* pane)> observer) {
    m_replyObserver = std::move(observer);
  }
  // Told once when the command pipe has been closed by its writer.
  void setEndObserver(std::function<void()> observer) { m_endObserver = std::move(observer); }

 protected:
  // Opens the reply pipe; the host's tests and the fuzzer replace it.
  virtual bool openReplyPipe(const std::string& path);

 private:
  void readMsg(const std::string& bytes);
  void reply(const std::string& text);

  std::vector<TRPaneScreenIterator*> m_iterators;
  std::shared_ptr<NSFileHandle> m_fifoIn;
  std::shared_ptr<NSFileHandle> m_fifoOut;
  bool m_isInitialized = false;
  uint64_t m_lastScreenId = 0;
  TRPaneScreenIterator* m_activeIterator = nullptr;
  std::weak_ptr<TRPlugin> m_plugin;
  int m_pendingOffline = -1;  // -1 none, else the switch waiting for a plug-in object
  std::function<void(const std::string&, TRPaneScreenIterator*)> m_replyObserver;
  std::function<void()> m_endObserver;
};
