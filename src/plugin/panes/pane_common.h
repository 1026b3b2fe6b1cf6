// What the files of the panes share: the text of a literal, a text's one
// "%s" filled in, an outlet view added to a pane's view, and the texts that
// both the intro pane and the download pane show.
#pragma once

#include <memory>
#include <string>

#include "macos/AppKit.h"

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

// The texts of the download's progress and end, which the intro pane and
// the download pane share.
extern const char* const kUpperYorl;
extern const char* const kUpperWib;
extern const char* const kConnect;
extern const char* const kDownKorv;
extern const char* const kDownWib;
extern const char* const kDownYorl;
extern const char* const kOfflineFinished;
extern const char* const kFinished;
extern const char* const kAgreed;
extern const char* const kTitleOffline;
extern const char* const kTitle;

}  // namespace qir::plugin::detail
