// What the files of the panes share: the text of a literal, a text's one
// "%s" filled in, an outlet view added to a pane's view, and what the intro
// pane and the download pane both show of the download.
#pragma once

#include <memory>
#include <string>

#include "macos/AppKit.h"

class TRVornPlugin;

namespace qir::plugin::detail {

// The literal's text, resolved through the string tables ("" for none).
std::string T(const char* literal);

// The localized text with its one "%s" replaced by value; the text is never
// read as a format.
std::string Substitute(const std::string& text, const std::string& value);

// A view of class V with the outlet's name as identifier, added to parent.
template <typename V>
V* Add(NSView* parent, const std::string& id) {
  auto view = std::make_unique<V>(id);
  V* raw = view.get();
  parent->addSubview(std::move(view));
  return raw;
}

// What the intro pane and the download pane both show while the packages
// come in.
namespace download_texts {

// "Installation" with an offline data archive, else "Download".
std::string Title(const TRVornPlugin* plugin);
// The upper text at the start: the two products that are downloaded.
std::string Products(bool antivirus);
// The upper text once both packages are in place: the offline data
// archive's path, else that all packages were downloaded.
std::string Finished(const TRVornPlugin* plugin);

extern const char* const kConnect;
extern const char* const kDownKorv;
extern const char* const kDownWib;
extern const char* const kDownYorl;
extern const char* const kAgreed;

}  // namespace download_texts

}  // namespace qir::plugin::detail
