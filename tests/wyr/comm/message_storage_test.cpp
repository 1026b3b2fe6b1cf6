// The stored-message queue: names, order, removal by name, copies handed out,
// the connection file's text, and storing from several threads.
// ctest-property: LABELS tsan
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "wyr/comm/message_storage.h"

namespace {

using wyr::MessageFileStorage;
using wyr::NetworkSettings;

NetworkSettings Settings(const char* host, uint32_t port, const char* path) {
  NetworkSettings s;
  s.serverAddress = host;
  s.port = port;
  s.requestPath = path;
  return s;
}

TEST(MessageFileStorage, StoresInOrderAndRemovesTheFirstOfAName) {
  MessageFileStorage store("Todo");
  EXPECT_STREQ("Todo", store.folderName());
  EXPECT_EQ(nullptr, store.getDataFolder());
  ASSERT_TRUE(store.storeMessage("<m1/>", Settings("h1", 443, "/tzk")));
  EXPECT_TRUE(MessageFileStorage::messagesLoaded());
  ASSERT_TRUE(store.storeMessage("<m2/>", Settings("h2", 8443, "/p")));
  ASSERT_TRUE(store.storeMessage("<m3/>", Settings("h3", 1, "/")));

  auto list = store.getStoredMessages();
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("<m1/>", list[0].message);
  EXPECT_TRUE(list[1].settings == Settings("h2", 8443, "/p"));
  const std::regex name("[0-9]{6}_[0-9A-F]{8}\\.todo");
  for (const auto& m : list) EXPECT_TRUE(std::regex_match(m.fileName, name)) << m.fileName;

  // A copy: changing it leaves the store alone.
  list[0].message = "changed";
  EXPECT_EQ("<m1/>", store.getStoredMessages()[0].message);

  // Equal names (same millisecond): only the first goes.
  MessageFileStorage::StoredMessage probe = list[1];
  auto same = store.getStoredMessages();
  probe.fileName = "nothing-like-it.todo";
  store.removeStoredMessage(probe);
  EXPECT_EQ(3u, store.getStoredMessages().size());
  store.removeStoredMessage(same[1]);
  auto after = store.getStoredMessages();
  ASSERT_EQ(2u, after.size());
  if (same[0].fileName == same[1].fileName) {
    // Removed the first of the two equal names: m2 stays.
    EXPECT_EQ("<m2/>", after[0].message);
  } else {
    EXPECT_EQ("<m1/>", after[0].message);
  }
  // Removing all runs the (empty) file deletions; the list stays.
  store.removeAllStoredMessages();
  EXPECT_EQ(2u, store.getStoredMessages().size());
}

TEST(MessageFileStorage, FileNamesAndConnectionText) {
  EXPECT_EQ("120000_0000ABCD.todo.info", MessageFileStorage::infoFileName("120000_0000ABCD.todo"));
  EXPECT_EQ("addr:mgmt.example\r\nport:443\r\nreq:/tzk",
            MessageFileStorage::networkInfoText(Settings("mgmt.example", 443, "/tzk")));
  MessageFileStorage store("Todo");
  EXPECT_TRUE(store.loadNetworkInfo("x.todo") == NetworkSettings());
  EXPECT_TRUE(store.getStoredFilesNames().empty());
  EXPECT_TRUE(store.loadFile("x").empty());
}

TEST(MessageFileStorage, ConcurrentStoresAreAllKept) {
  MessageFileStorage store("Todo");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 50; ++i) store.storeMessage("<m" + std::to_string(t) + "/>", NetworkSettings());
    });
  for (int i = 0; i < 20; ++i) (void)store.getStoredMessages();
  for (auto& th : threads) th.join();
  EXPECT_EQ(200u, store.getStoredMessages().size());
}

}  // namespace
