// Redirect targets and query escaping of the HTTP client.
#pragma once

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

}  // namespace http
