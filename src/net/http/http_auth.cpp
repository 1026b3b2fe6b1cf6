// Basic authentication and the choice among the challenges of a reply.
#include <cstdlib>
#include <cstring>

#include "net/http/http_message.h"
#include "platform/text/base64.h"

namespace {

// Picks an authentication scheme from the challenges of a reply and writes the matching header
// value into the request. Basic is the one scheme recognised, without regard to case.
// GetAuthHeaderField ties the steps together: it asks GetMaxAuthType for the best challenge and
// calls AuthBasic only if that is Basic. The proxy flag selects both the request field to fill and
// the error code for a refusal.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

AUTH_TYPE ChallengeType(const char* challenge) {
  static const char kBasic[] = "BASIC";
  if (challenge == nullptr) return AUTH_TYPE_NONE;
  // The test for the terminator comes first, so a challenge shorter than five characters ends the
  // loop before anything beyond it is read.
  for (size_t i = 0; i < 5; ++i)
    if (challenge[i] == '\0' || Fold(challenge[i]) != kBasic[i]) return AUTH_TYPE_NONE;
  return AUTH_TYPE_BASIC;
}

// The text after the first blank, blanks and tabs skipped; null without one.
const char* Parameters(const char* challenge) {
  const char* blank = challenge != nullptr ? strchr(challenge, ' ') : nullptr;
  if (blank == nullptr) return nullptr;
  while (*blank == ' ' || *blank == '\t') ++blank;
  return blank;
}

const char* Text(const http::CHTTPBuffer& b) { return b.IsEmpty() ? "" : b.GetBuffer(); }

}  // namespace

namespace http {

HTTP_CLIENT_ERROR AuthBasic(CTransport* /*transport*/, const char* user, const char* password, bool proxy,
                            SHttpRequest* request) {
  const HTTP_CLIENT_ERROR refused = proxy ? HTTP_CLIENT_ERROR_PROXY_AUTH : HTTP_CLIENT_ERROR_AUTH;
  if (request == nullptr) return refused;
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  size_t nu = strlen(user), np = strlen(password);
  // Room for the colon and the terminator: "ab" and "cd" need 2 + 2 + 2 = 6 bytes for "ab:cd".
  char* plain = static_cast<char*>(malloc(nu + np + 2));
  if (plain == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;
  memcpy(plain, user, nu);
  plain[nu] = ':';
  memcpy(plain + nu + 1, password, np + 1);
  // The terminator is left out, as it must not be encoded with the credentials.
  size_t plainLength = nu + 1 + np;

  char small[1024];
  char* encoded = small;
  size_t written = 0;
  bool ok = encode_base64(plain, plainLength, small, sizeof small, &written);
  char* big = nullptr;
  // A failed first try with a larger size in written means the stack buffer was too small; the
  // second try uses a heap buffer of that size. Any other failure ends in the refusal code.
  if (!ok && written > sizeof small) {
    big = static_cast<char*>(malloc(written));
    if (big == nullptr) {
      memset(plain, 0, plainLength);
      free(plain);
      return HTTP_CLIENT_ERROR_NO_MEMORY;
    }
    encoded = big;
    ok = encode_base64(plain, plainLength, big, written, &written);
  }
  // The credentials in clear do not outlive the call.
  memset(plain, 0, plainLength);
  free(plain);
  HTTP_CLIENT_ERROR result = refused;
  if (ok) {
    size_t n = strlen(encoded);
    // Six characters for "Basic ", n for the encoded text and one for the terminator. "ab:cd"
    // encodes to 8 characters, so 15 bytes are taken.
    char* value = static_cast<char*>(malloc(n + 7));
    if (value == nullptr) {
      result = HTTP_CLIENT_ERROR_NO_MEMORY;
    } else {
      memcpy(value, "Basic ", 6);
      memcpy(value + 6, encoded, n + 1);
      (proxy ? request->proxyAuthorization : request->authorization) = value;
      result = HTTP_CLIENT_SUCCESS;
    }
  }
  // Base64 can be turned back into the password, so the encoded copy is wiped as well, and before
  // big is freed.
  memset(encoded, 0, big != nullptr ? written : sizeof small);
  free(big);
  return result;
}

AUTH_TYPE GetMaxAuthType(const CArray<CHTTPBuffer, const CHTTPBuffer&>& challenges, const char** parameters) {
  if (parameters != nullptr) *parameters = nullptr;
  if (challenges.GetSize() == 0) return AUTH_TYPE_NONE;
  AUTH_TYPE best = AUTH_TYPE_NONE;
  for (int64_t i = 0; i < challenges.GetSize(); ++i) {
    const char* text = Text(challenges.ElementAt(i));
    AUTH_TYPE type = ChallengeType(text);
    // Only a strictly better type replaces the current one, so the first of several Basic
    // challenges wins.
    if (type <= best) continue;
    best = type;
    const char* p = Parameters(text);
    if (parameters != nullptr && p != nullptr) *parameters = p;
  }
  return best;
}

const char* GetAuthData(const CArray<CHTTPBuffer, const CHTTPBuffer&>& challenges, AUTH_TYPE type) {
  for (int64_t i = 0; i < challenges.GetSize(); ++i) {
    const char* text = Text(challenges.ElementAt(i));
    // The first challenge of the type decides. Null can therefore mean that none matched or that
    // the match has no blank after its scheme.
    if (ChallengeType(text) == type) return Parameters(text);
  }
  return nullptr;
}

HTTP_CLIENT_ERROR GetAuthHeaderField(CTransport* transport, const char* user, const char* password,
                                     bool proxy, const CArray<CHTTPBuffer, const CHTTPBuffer&>& challenges,
                                     SHttpRequest* request) {
  if (GetMaxAuthType(challenges, nullptr) == AUTH_TYPE_BASIC)
    return AuthBasic(transport, user, password, proxy, request);
  return proxy ? HTTP_CLIENT_ERROR_PROXY_AUTH : HTTP_CLIENT_ERROR_AUTH;
}

bool IsAuthPersistent(const char* /*scheme*/) { return false; }

}  // namespace http
