// Fetches one repository file with an HTTP GET and streams it into a download
// storage; prepare_file, which creates a fresh private file for the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/verify_trust_result.h"
#include "repository/config.h"
#include "repository/download_storage.h"
#include "repository/progress_callback.h"
#include "repository/repository_logger.h"

namespace Repository {

namespace detail {

// The four requests a Downloader makes of the HTTP client. The default runs
// them over the client's procedural interface; a test may put its own in
// place (SetDownloaderHttp) to watch the exact read sizes.
class DownloaderHttp {
 public:
  virtual ~DownloaderHttp() = default;
  // GET of fullPath on the configured server; HTTP_CLIENT_SUCCESS and a handle once the reply
  // header has been read, else an HTTP client error number and no handle.
  // verifyContext is handed to the TLS check (https only).
  virtual int Open(const Config& config, const std::string& fullPath, const std::string& headerLines,
                   void* verifyContext, void** handle, unsigned* status) = 0;
  virtual int OutputSize(void* handle, uint64_t* size) = 0;
  virtual int Read(void* handle, char* buffer, size_t size, size_t* got) = 0;
  virtual void Close(void* handle) = 0;
};

// Installs http (null: the HTTP client) for every Downloader made afterwards
// and gives back the one installed before.
DownloaderHttp* SetDownloaderHttp(DownloaderHttp* http);

}  // namespace detail

class Downloader {
 public:
  // Keeps the logger by reference (it must outlive the downloader) and a
  // copy of the configuration.
  Downloader(Logger& logger, const Config& config);
  virtual ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Requests the configuration's path, "/" and `path`; true when the transfer
  // ended without error and the storage then reports valid data.
  bool download(const std::string& path, DownloaderStorage& storage, ProgressCallback* progress);
  // HTTP_CLIENT_SUCCESS or an HTTP client error number; HTTP_CLIENT_ERROR_CLOSED_EARLY
  // (20019) when the storage refuses a chunk.
  int downloadData(const std::string& fullPath, DownloaderStorage& storage, ProgressCallback* progress);
  // Closes an open request first; the new one stays open until the next
  // open, close or the destructor.
  int open(const std::string& fullPath);
  void close();

  // TLS check after the system's trust evaluation refused the server:
  // refuses every chain (QIR_VT_CHAIN_INVALID), so an https repository relies on the system's
  // trust alone. The detail value is left as it is.
  static QirVerifyTrustResult verifyCertificate(void* chain, unsigned long chainLength, void* context,
                                                unsigned int* detail);

  static const char* const _defaultContentType;
  static const char* const _spreadControl;
  static const char* const _spreadControlValue;

  const Config& config() const { return m_config; }
  const std::string& headerLine() const { return m_headerLine; }
  // The status of the last reply read (0 before any).
  unsigned lastStatus() const { return m_status; }

 private:
  Logger& m_logger;
  Config m_config;
  std::string m_headerLine;
  void* m_request = nullptr;
  unsigned m_status = 0;
  detail::DownloaderHttp* m_http;
};

// Creates path afresh as an empty file of mode 0600 (an entry already there
// is removed first); 0 on success, -1 with errno set otherwise. A file that
// keeps reappearing is given up after 16 tries.
int prepare_file(const std::string& path);

}  // namespace Repository
