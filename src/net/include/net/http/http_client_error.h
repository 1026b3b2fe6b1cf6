// The error numbers of the HTTP client (transports, messages, request engine).
// 0 is success; the numbers carry no texts.
#pragma once

typedef int HTTP_CLIENT_ERROR;

enum : int {
  HTTP_CLIENT_SUCCESS = 0,
  HTTP_CLIENT_ERROR_NO_MEMORY = 20000,         // out of memory; the TLS library did not start
  HTTP_CLIENT_ERROR_SOCKET_ARGS = 20001,       // null out-pointers to the socket opener
  HTTP_CLIENT_ERROR_RESOLVE = 20002,           // the host name does not resolve
  HTTP_CLIENT_ERROR_CONNECT = 20003,           // no address accepted the connection, or TLS did not start
  HTTP_CLIENT_ERROR_PROXY_AUTH = 20004,        // 407 that cannot be answered or was refused once
  HTTP_CLIENT_ERROR_INVALID_ARG = 20005,       // invalid argument or call in the wrong state
  HTTP_CLIENT_ERROR_SEND = 20006,              // header or body not sent, header not valid, reconnect failed
  HTTP_CLIENT_ERROR_MALFORMED = 20007,         // malformed reply or redirect target
  HTTP_CLIENT_ERROR_PROXY_RESOLVE = 20008,     // the proxy host name does not resolve
  HTTP_CLIENT_ERROR_PROXY_CONNECT = 20009,     // no address of the proxy accepted the connection
  HTTP_CLIENT_ERROR_RECEIVE = 20010,           // a receive failed or timed out
  HTTP_CLIENT_ERROR_STATUS_NOT_FOUND = 20011,  // status below 200, 300, 303, 304, 306, 308-399, 404
  HTTP_CLIENT_ERROR_STATUS_REDIRECT = 20012,   // status 201, 301, 302, 307
  HTTP_CLIENT_ERROR_STATUS_USE_PROXY = 20013,  // status 305
  HTTP_CLIENT_ERROR_STATUS_REFUSED = 20014,    // status 202, 207-299, 400, 402, 406, 408-499
  HTTP_CLIENT_ERROR_SERVER_AUTH = 20015,       // 401 that cannot be answered or was refused once
  HTTP_CLIENT_ERROR_STATUS_FORBIDDEN = 20016,  // status 403
  HTTP_CLIENT_ERROR_STATUS_SERVER = 20017,     // status 500, 501, 504 and above
  HTTP_CLIENT_ERROR_NO_REPLY = 20018,          // the handle has no reply
  HTTP_CLIENT_ERROR_CLOSED_EARLY = 20019,      // closed before the header, the body or a chunk was complete
  HTTP_CLIENT_END_OF_DATA = 20020,             // end of the reply body (not a failure)
  HTTP_CLIENT_WOULD_BLOCK = 20021,             // nothing to read now (non-blocking read)
  HTTP_CLIENT_ERROR_BAD_LOCATION = 20022,      // redirect to another scheme, relative, or without host
  HTTP_CLIENT_ERROR_STATUS_METHOD = 20023,     // status 405
  HTTP_CLIENT_ERROR_BYPASS_CACHE = 20024,      // X-Bypass-Cache still present on the tenth reply
  HTTP_CLIENT_ERROR_TOO_MUCH_DATA = 20025,     // more body bytes written than announced
  HTTP_CLIENT_ERROR_WRONG_STATE = 20026,       // wrong state for the query, or no connected address
  HTTP_CLIENT_ERROR_NO_CONTENT_TYPE = 20029,   // the reply carries no Content-Type
  HTTP_CLIENT_ERROR_CERT_REFUSED = 20031,      // the peer's certificate was refused inside a send
  HTTP_CLIENT_ERROR_STATUS_BAD_GATEWAY = 20032,  // status 502
  HTTP_CLIENT_ERROR_STATUS_UNAVAILABLE = 20033,  // status 503
};
