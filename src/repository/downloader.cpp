// Repository::Downloader: one GET per repository file, streamed into a
// download storage through one reused buffer; prepare_file.
#include "repository/downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "downloader_http.h"
#include "net/transport/http_client_error.h"

namespace Repository {

namespace {

// Fetches a repository file with one GET and streams it into a DownloaderStorage. download joins
// the paths and calls downloadData, which opens the request, asks for its size and then alternates
// Read and storeData; the storage gives the final verdict through hasValidData. A Downloader holds
// at most one request, m_request, which the next open or the destructor closes. g_http, when set,
// takes the place of the HTTP client. prepare_file stands apart from this and needs no Downloader.
detail::DownloaderHttp* g_http = nullptr;

const uint64_t kUnknownSize = ~uint64_t(0);

}  // namespace

namespace detail {

// Returns the previous pointer so that the caller can put it back; null selects ClientHttp()
// again. A Downloader reads g_http once, in its constructor, so existing ones keep what they have.
DownloaderHttp* SetDownloaderHttp(DownloaderHttp* http) {
  DownloaderHttp* before = g_http;
  g_http = http;
  return before;
}

}  // namespace detail

const char* const Downloader::_defaultContentType = "text/plain";
const char* const Downloader::_spreadControl = "Tavrin-Spread-Control";
const char* const Downloader::_spreadControlValue = "yes; domain=";

// The header line is built once and sent with each request; for the production domain it reads
// "Tavrin-Spread-Control: yes; domain=production" and ends in CR LF.
Downloader::Downloader(Logger& logger, const Config& config)
    : m_logger(logger),
      m_config(config),
      m_headerLine(std::string(_spreadControl) + ": " + _spreadControlValue +
                   Config::toString(config.spreadDomain) + "\r\n"),
      m_http(g_http != nullptr ? g_http : &detail::ClientHttp()) {}

Downloader::~Downloader() { close(); }

void Downloader::close() {
  if (m_request != nullptr) {
    m_http->Close(m_request);
    // Clearing the handle makes a second close harmless, which open and the destructor rely on.
    m_request = nullptr;
  }
}

int Downloader::open(const std::string& fullPath) {
  close();
  return m_http->Open(m_config, fullPath, m_headerLine, this, &m_request, &m_status);
}

QirVerifyTrustResult Downloader::verifyCertificate(void*, unsigned long, void*, unsigned int*) {
  return QIR_VT_CHAIN_INVALID;
}

int Downloader::downloadData(const std::string& fullPath, DownloaderStorage& storage,
                             ProgressCallback* progress) {
  m_logger.Info("Downloader: downloadData [%p], path='%s'", static_cast<void*>(this), fullPath.c_str());
  int rc = open(fullPath);
  if (rc != HTTP_CLIENT_SUCCESS) {
    m_logger.Error("Downloader: downloadData [%p], Cannot open connection", static_cast<void*>(this));
    return rc;
  }
  uint64_t size = 0;
  rc = m_http->OutputSize(m_request, &size);
  if (rc != HTTP_CLIENT_SUCCESS) {
    m_logger.Error("Downloader: downloadData [%p], Cannot determine output data size",
                   static_cast<void*>(this));
    return rc;
  }
  m_logger.Debug("Downloader: downloadData [%p], dataSize=%ld", static_cast<void*>(this),
                 static_cast<long>(size));

  const uint64_t chunk = m_config.chunkSize;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk != 0 ? chunk : 1]);
  if (!buffer) return HTTP_CLIENT_ERROR_NO_MEMORY;
  uint64_t done = 0;
  unsigned char lastPercent = 0;
  // A size of 2500 with chunks of 1000 asks for 1000, 1000 and 500 bytes, and then count is 0. A
  // short read only adds rounds.
  uint64_t count = chunk < size ? chunk : size;
  while (count != 0) {
    size_t got = 0;
    rc = m_http->Read(m_request, buffer.get(), static_cast<size_t>(count), &got);
    // An early end is no error here, even with done below size; download still asks the storage
    // whether its data is valid.
    if (rc == HTTP_CLIENT_ERROR_END_OF_DATA) {
      m_logger.Warning("Downloader: downloadData [%p], No more data, END", static_cast<void*>(this));
      return HTTP_CLIENT_SUCCESS;
    }
    if (rc != HTTP_CLIENT_SUCCESS) {
      m_logger.Error("Downloader: downloadData [%p], Read data error: %d", static_cast<void*>(this), rc);
      return rc;
    }
    if (!storage.storeData(buffer.get(), got)) {
      m_logger.Error("Downloader: downloadData [%p], Cannot store data", static_cast<void*>(this));
      // A chunk the storage refuses ends the transfer as one cut short.
      return HTTP_CLIENT_ERROR_CLOSED_EARLY;
    }
    done += got;
    unsigned char percent = static_cast<unsigned char>(size != 0 ? done * 100 / size : 0);
    // The percentage is a whole number, 1000 of 3000 giving 33, and is logged only when it
    // changes. The progress callback runs for each stored chunk.
    if (percent != lastPercent) {
      m_logger.Debug("Downloader: downloadData [%p], %ld of %ld (%u%%)", static_cast<void*>(this),
                     static_cast<long>(done), static_cast<long>(size), static_cast<unsigned>(percent));
      lastPercent = percent;
    }
    if (progress != nullptr) progress->update_progress(done, size);
    // This relies on Read giving no more than count bytes; otherwise done could pass size and the
    // unsigned difference would wrap.
    uint64_t left = size - done;
    count = chunk < left ? chunk : left;
  }
  m_logger.Debug("Downloader: downloadData [%p], END", static_cast<void*>(this));
  return HTTP_CLIENT_SUCCESS;
}

bool Downloader::download(const std::string& path, DownloaderStorage& storage, ProgressCallback* progress) {
  try {
    m_logger.Info("Downloader: download [%p], path='%s'", static_cast<void*>(this), path.c_str());
    // "repo" and "a/b" give "repo/a/b". An empty configured path gives "/a/b", and ClientRequests
    // adds a leading slash only where one is missing.
    std::string fullPath = m_config.path + "/" + path;
    if (downloadData(fullPath, storage, progress) != HTTP_CLIENT_SUCCESS) return false;
    return storage.hasValidData();
  } catch (...) {  // std::bad_alloc from a path text
    return false;
  }
}

// Replaces whatever entry has this name with a new, empty file that only its owner can read and
// write. Returns 0, or -1 with errno set.
int prepare_file(const std::string& path) {
  // Someone who keeps putting the entry back wins after this many rounds.
  const int kTries = 16;
  for (int i = 0; i < kTries; ++i) {
    // O_EXCL fails on an existing name, even a symbolic link, so the open never reuses a file or
    // follows a link. The entry is unlinked and the open tried again.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      while (::close(fd) != 0 && errno == EINTR) {
      }
      return 0;
    }
    if (errno != EEXIST) return -1;
    // A directory, for example, cannot be unlinked and ends the attempt.
    if (::unlink(path.c_str()) != 0) return -1;
  }
  // The last unlink succeeded, so the reason for giving up is set explicitly.
  errno = EEXIST;
  return -1;
}

}  // namespace Repository
