// Redirect targets and URIs of targets from arbitrary text: ParseURI,
// EscapeChars and FillHttpTargetFromUriA must give a result or an error,
// with texts that stay inside what they were given and a port from 1 to
// 65535.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/http/http_client.h"
#include "net/http/http_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* uri = text.c_str();
  PROTOCOL_TYPE protocol;
  char* host = nullptr;
  char* path = nullptr;
  unsigned int port = 0;
  if (http::ParseURI(uri, &protocol, &host, &port, &path) == HTTP_CLIENT_SUCCESS) {
    if (host == nullptr || path == nullptr || *host == '\0' || path[0] != '/' || port == 0 || port > 65535)
      __builtin_trap();
    if (strlen(host) + strlen(path) > strlen(uri) + 1) __builtin_trap();
  } else if (host != nullptr || path != nullptr) {
    __builtin_trap();
  }
  free(host);
  free(path);
  char* escaped = http::EscapeChars(uri);
  if (escaped == nullptr || strlen(escaped) > 3 * strlen(uri)) __builtin_trap();
  free(escaped);
  _HTTP_TARGET_A* target = FillHttpTargetFromUriA(uri, size % 2 ? "proxy" : nullptr, 3128, 0);
  if (target != nullptr) {
    if (target->host == nullptr || target->path == nullptr || target->protocol > 1 || target->port == 0 ||
        target->port > 65535)
      __builtin_trap();
    if (strlen(target->host) + strlen(target->path) > strlen(uri) + 1) __builtin_trap();
    free(target);
  }
  return 0;
}
