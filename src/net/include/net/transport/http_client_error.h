// Result numbers of the HTTP client and of its transports.
// HTTP_CLIENT_SUCCESS is success; HTTP_CLIENT_ERROR_END_OF_DATA ends a reply
// body and HTTP_CLIENT_ERROR_WOULD_BLOCK means nothing can be read now,
// neither is a failure.
#pragma once

enum HTTP_CLIENT_ERROR : int {
  HTTP_CLIENT_SUCCESS = 0,
  HTTP_CLIENT_ERROR_NO_MEMORY = 20000,        // out of memory; failed TLS global set-up
  HTTP_CLIENT_ERROR_NULL_SOCKET_ARG = 20001,  // OpenSocket without its out-pointers
  HTTP_CLIENT_ERROR_RESOLVE = 20002,          // the host name does not resolve
  HTTP_CLIENT_ERROR_CONNECT = 20003,          // no address accepted the connection, or TLS did not start
  HTTP_CLIENT_ERROR_PROXY_AUTH = 20004,       // the proxy demands authentication that cannot be given
  HTTP_CLIENT_ERROR_INVALID_ARG = 20005,      // invalid argument or call in the wrong state
  HTTP_CLIENT_ERROR_SEND = 20006,             // sending failed, invalid header, or reconnecting failed
  HTTP_CLIENT_ERROR_MALFORMED_REPLY = 20007,
  HTTP_CLIENT_ERROR_PROXY_RESOLVE = 20008,
  HTTP_CLIENT_ERROR_PROXY_CONNECT = 20009,
  HTTP_CLIENT_ERROR_RECEIVE = 20010,  // a receive failed or timed out
  HTTP_CLIENT_ERROR_STATUS = 20011,   // status below 200, 300, 303, 304, 306, 308 to 399, or 404
  HTTP_CLIENT_ERROR_REDIRECT = 20012,
  HTTP_CLIENT_ERROR_USE_PROXY = 20013,
  HTTP_CLIENT_ERROR_STATUS_OTHER = 20014,  // 202, 207 to 299, 400, 402, 406, 408 to 499
  HTTP_CLIENT_ERROR_AUTH = 20015,          // the server demands authentication that cannot be given
  HTTP_CLIENT_ERROR_FORBIDDEN = 20016,
  HTTP_CLIENT_ERROR_SERVER = 20017,  // 500, 501, 504 or above
  HTTP_CLIENT_ERROR_NO_REPLY = 20018,
  HTTP_CLIENT_ERROR_CLOSED_EARLY = 20019,  // closed before the header, the body or a chunk was complete
  HTTP_CLIENT_ERROR_END_OF_DATA = 20020,   // end of the reply body; an orderly close
  HTTP_CLIENT_ERROR_WOULD_BLOCK = 20021,   // nothing to read now
  HTTP_CLIENT_ERROR_BAD_REDIRECT = 20022,
  HTTP_CLIENT_ERROR_METHOD_NOT_ALLOWED = 20023,
  HTTP_CLIENT_ERROR_BYPASS_CACHE_LOOP = 20024,
  HTTP_CLIENT_ERROR_BODY_TOO_LONG = 20025,
  HTTP_CLIENT_ERROR_WRONG_STATE = 20026,
  HTTP_CLIENT_ERROR_NO_CONTENT_TYPE = 20029,
  HTTP_CLIENT_ERROR_CERTIFICATE_REFUSED = 20031,
  HTTP_CLIENT_ERROR_BAD_GATEWAY = 20032,
  HTTP_CLIENT_ERROR_UNAVAILABLE = 20033,
};
