// Helpers of the HTTP client tests.
#include "http_peer_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testsupport/testsupport.h"

namespace httptest {

// Opens, reads to the end and closes, recording the result of each stage for the test to judge.
Fetched Get(const Target& target, const _HTTP_AUTH_A* auth, const char* extra, size_t readSize,
            const char* query, const _SERVER_VERIFICATION_CFG* verification) {
  Fetched f;
  _HTTP_TARGET_A t = target.Get();
  _HTTP_INPUT_DATA_A input = {0, nullptr, query, nullptr};
  HTTP_HANDLE h = nullptr;
  f.open = HTTPOpenRequestA(HTTP_METHOD_GET, &t, auth, &input, &h, extra, 10, nullptr, verification, &f.info);
  // A failed open must leave the handle null, so returning here leaks nothing; f.info may already
  // hold the status.
  if (f.open != HTTP_CLIENT_SUCCESS) {
    EXPECT_EQ(h, nullptr);
    return f;
  }
  HTTPGetOutputDataSize(h, &f.size);
  std::vector<char> buffer(readSize);
  for (;;) {
    size_t got = 0;
    f.last = HTTPReadData(h, buffer.data(), buffer.size(), &got, true, &f.info);
    // Any non-success code ends the loop, the normal end of data included; f.last tells them
    // apart.
    if (f.last != HTTP_CLIENT_SUCCESS) break;
    f.body.append(buffer.data(), got);
  }
  char* type = nullptr;
  if (HTTPGetContentTypeA(h, &type) == HTTP_CLIENT_SUCCESS) f.contentType = type;
  // Still null if the call above failed, which free accepts.
  free(type);
  EXPECT_EQ(HTTPCloseHandle(h), HTTP_CLIENT_SUCCESS);
  return f;
}

std::string CurlGet(const std::string& url, const std::string& options) {
  std::string out;
  // The URL is quoted for the shell but options are not, so callers quote those themselves.
  EXPECT_EQ(testsupport::Run("curl -s --noproxy '*' " + options + " " + testsupport::ShellQuote(url), &out),
            0)
      << url;
  return out;
}

}  // namespace httptest
