// The downloader's requests over the HTTP client's procedural interface.
#pragma once

#include "repository/downloader.h"

namespace Repository {
namespace detail {

DownloaderHttp& ClientHttp();

}  // namespace detail
}  // namespace Repository
