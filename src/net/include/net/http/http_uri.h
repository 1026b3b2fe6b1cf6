// Redirect targets and query escaping of the HTTP client.
#pragma once

#include <cstddef>

#include "net/transport/http_client_error.h"

typedef int PROTOCOL_TYPE;
enum : int { PROTOCOL_UNKNOWN = -1, PROTOCOL_HTTP = 0, PROTOCOL_HTTPS = 1 };

namespace http {

// Splits an absolute http or https URI (a Location value). Backslashes count
// as slashes; host and path (with any query) are malloc'ed for the caller.
// HTTP_CLIENT_SUCCESS, HTTP_CLIENT_ERROR_INVALID_ARG (null arguments),
// HTTP_CLIENT_ERROR_MALFORMED_REPLY (bad port), HTTP_CLIENT_ERROR_BAD_REDIRECT
// (other scheme, relative, empty host).
HTTP_CLIENT_ERROR ParseURI(const char* uri, PROTOCOL_TYPE* protocol, char** host, unsigned int* port,
                           char** path);

// Copy with every "/" and blank written as %2F and %20 (malloc'ed), or null
// for null.
char* EscapeChars(const char* text);

// The port of a URL: text holds the length characters between the ":" after
// the host and the end of the host part. Every URL reader of the system
// reads its port here, by one rule: one to five decimal digits naming a port
// from 1 to 65535, and nothing else (no sign, blank or trailing text); false,
// *port untouched, for anything else, an empty text included.
//
// What the readers do around it differs, each as its callers need:
// - ParseURI (a Location): a refused port is a malformed reply; without a
//   ":" the port is 443 for https, 80 for http; the host part ends at the
//   first "/", and brackets and user information are not recognised.
// - FillHttpTargetFromUriA (a resource URI): a refused port gives no target;
//   a host in brackets (IPv6) is recognised.
// - HttpClient::DownloadData (the trust-list server): a refused port is not
//   an http address; brackets are recognised; a host with two ":" and no
//   brackets is refused. The port is used (not always 80 with ":port" left
//   in the host name).
// - Repository::Config::init (the repository URL): user information up to
//   "@" is dropped, the host part ends at the first "/", "?" or "#"; a port
//   given to the configuration wins over the URL's; a refused port leaves the
//   server port unset (0: no connection is made to a port the URL does not
//   name), where it was once kept modulo 65536.
bool ReadUrlPort(const char* text, size_t length, unsigned int* port);

}  // namespace http
