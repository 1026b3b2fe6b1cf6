// Manifest::Application: loading and printing of a product's record with its
// update level, dependencies (system, version ranges) and languages.
#include "manifest/application.h"

#include "json_util.h"
#include "print_util.h"

namespace Manifest {

// Reads a product's record from a JSON value into typed fields and prints it as indented text. The
// same key constants serve load and print, so the printed labels match the JSON member names. The
// load methods share one contract: a null value succeeds and changes nothing, while the first
// member that fails to parse makes the object call clear() and return false. Application::load
// hands the nested objects to parse, then reads the languages once everything else has succeeded.
// Printing descends the same way, one indent level deeper for each nested object.
const tavrinjson::string Application::scId("id", 0xFFFFFFFF);
const tavrinjson::string Application::scPath("path", 0xFFFFFFFF);
const tavrinjson::string Application::scDisplayName("display_name", 0xFFFFFFFF);
const tavrinjson::string Application::scDescription("description", 0xFFFFFFFF);
const tavrinjson::string Application::scVersion("version", 0xFFFFFFFF);
const tavrinjson::string Application::scVersionId("version_id", 0xFFFFFFFF);
const tavrinjson::string Application::scDate("date", 0xFFFFFFFF);
const tavrinjson::string Application::scDevStage("dev_stage", 0xFFFFFFFF);
const tavrinjson::string Application::scSize("size", 0xFFFFFFFF);
const tavrinjson::string Application::scHash("hash", 0xFFFFFFFF);
const tavrinjson::string Application::scLanguage("language", 0xFFFFFFFF);
const tavrinjson::string Application::scFormat("format", 0xFFFFFFFF);
const tavrinjson::string Application::scEula("eula", 0xFFFFFFFF);
const tavrinjson::string Application::scChangelog("changelog", 0xFFFFFFFF);
const tavrinjson::string Application::scEol("eol", 0xFFFFFFFF);
const tavrinjson::string Application::scLegacy("legacy", 0xFFFFFFFF);
const tavrinjson::string Application::scUpdate("update", 0xFFFFFFFF);
const tavrinjson::string Application::scDependencies("dependencies", 0xFFFFFFFF);
const tavrinjson::string Application::scTags("tags", 0xFFFFFFFF);
const tavrinjson::string Application::scToken("token", 0xFFFFFFFF);

const tavrinjson::string Application::Update::scBase("base", 0xFFFFFFFF);
const tavrinjson::string Application::Update::scLevel("level", 0xFFFFFFFF);

const tavrinjson::string Application::Dependencies::scOs("os", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::scNonOs("non_os", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::scPlatform("platform", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::scManager("manager", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::scPackage("package", 0xFFFFFFFF);

// Each nested class has its own key constants, so equal texts such as "name" here and in
// VersionRange can change independently.
const tavrinjson::string Application::Dependencies::Os::scType("type", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::Os::scFamily("family", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::Os::scName("name", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::Os::scEdition("edition", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::Os::scVersionFrom("version_from", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::Os::scVersionTo("version_to", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::Os::scBits("bits", 0xFFFFFFFF);

// The bounds here are read from "version_id_from" and "version_id_to", while Os reads
// "version_from" and "version_to"; a bound under the other class's key is not picked up.
const tavrinjson::string Application::Dependencies::VersionRange::scName("name", 0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::VersionRange::scVersionIdFrom("version_id_from",
                                                                                  0xFFFFFFFF);
const tavrinjson::string Application::Dependencies::VersionRange::scVersionIdTo("version_id_to", 0xFFFFFFFF);

const tavrinjson::string Application::Token::scId("id", 0xFFFFFFFF);
const tavrinjson::string Application::Token::scDealId("deal_id", 0xFFFFFFFF);

namespace {

// The overloads of line let the field's type choose the format: text goes in single quotes, as in
// id: 'abc', and a number stands bare. The text is written as it is, without escapes, so the
// output is meant for reading and is not JSON.
void line(std::ostream& os, unsigned in, const tavrinjson::string& key, const std::string& v) {
  detail::indent(os, in) << key << ": '" << v << "'\n";
}

void line(std::ostream& os, unsigned in, const tavrinjson::string& key, int32_t v) {
  detail::indent(os, in) << key << ": " << v << "\n";
}

void line(std::ostream& os, unsigned in, const tavrinjson::string& key, const std::vector<std::string>& v) {
  detail::indent(os, in) << key << ": ";
  detail::printList(os, v, true);
  os << "\n";
}

// Prints a list of nested objects, with the brackets at level in, the braces of each element at in
// + 1 and its members at in + 2. An empty list still prints its opening and closing lines. The
// pointers must not be null, as each one is dereferenced.
template <class T>
void itemList(std::ostream& os, unsigned in, const tavrinjson::string& key,
              const std::vector<std::shared_ptr<T>>& list) {
  detail::indent(os, in) << key << ": [\n";
  for (const auto& element : list) {
    detail::indent(os, in + 1) << "{\n";
    element->print(os, in + 2);
    detail::indent(os, in + 1) << "}\n";
  }
  detail::indent(os, in) << "]\n";
}

// Unlike itemList there are no inner braces, so the members sit just one level below the key.
void nested(std::ostream& os, unsigned in, const tavrinjson::string& key, const Item& item) {
  detail::indent(os, in) << key << ": {\n";
  item.print(os, in + 1);
  detail::indent(os, in) << "}\n";
}

}  // namespace

// Update

bool Application::Update::load(const tavrinjson::value& value) {
  if (value.is_null()) return true;
  // The || chain stops at the first failure, so "level" is not even looked at when "base" does not
  // parse.
  if (!parse(value, scBase, base, true) || !parse(value, scLevel, level, true)) {
    clear();
    return false;
  }
  return true;
}

void Application::Update::print(std::ostream& os, unsigned indent) const {
  line(os, indent, scBase, base);
  line(os, indent, scLevel, level);
}

// Os

bool Application::Dependencies::Os::load(const tavrinjson::value& value) {
  if (value.is_null()) return true;
  // The four members that identify the system are mandatory; the version bounds and the bits are
  // passed as optional, so an entry can do without them.
  if (!parse(value, scType, type, true) || !parse(value, scFamily, family, true) ||
      !parse(value, scName, name, true) || !parse(value, scEdition, edition, true) ||
      !parse(value, scVersionFrom, version_from, false) || !parse(value, scVersionTo, version_to, false) ||
      !parse(value, scBits, bits, false)) {
    clear();
    return false;
  }
  return true;
}

void Application::Dependencies::Os::print(std::ostream& os, unsigned indent) const {
  line(os, indent, scType, type);
  line(os, indent, scFamily, family);
  line(os, indent, scName, name);
  line(os, indent, scEdition, edition);
  line(os, indent, scVersionFrom, version_from);
  line(os, indent, scVersionTo, version_to);
  line(os, indent, scBits, bits);
}

// VersionRange

bool Application::Dependencies::VersionRange::load(const tavrinjson::value& value) {
  if (value.is_null()) return true;
  // Only the name is mandatory here; both bounds are optional.
  if (!parse(value, scName, name, true) || !parse(value, scVersionIdFrom, version_id_from, false) ||
      !parse(value, scVersionIdTo, version_id_to, false)) {
    clear();
    return false;
  }
  return true;
}

void Application::Dependencies::VersionRange::print(std::ostream& os, unsigned indent) const {
  line(os, indent, scName, name);
  line(os, indent, scVersionIdFrom, version_id_from);
  line(os, indent, scVersionIdTo, version_id_to);
}

// Dependencies

bool Application::Dependencies::parse(const tavrinjson::value& parent, const tavrinjson::string& key,
                                      std::vector<Platform>& out, bool mandatory) const {
  // getValue reports failure through ok, separately from the value it returns. That keeps two
  // cases apart: a failed lookup makes this method return false, while an undefined value with ok
  // set counts as success and leaves the list as it was.
  bool ok = false;
  tavrinjson::value v = getValue(parent, key, mandatory, ok);
  if (!ok) return false;
  // Appends a single value and does not empty the list first, so loading again without clear()
  // adds a second entry.
  if (!v.is_undefined()) out.push_back(v.get(0));
  return true;
}

bool Application::Dependencies::load(const tavrinjson::value& value) {
  if (value.is_null()) return true;
  // A late failure also discards the lists read before it: if "platform" does not parse, the
  // entries already taken from "os" are cleared too.
  if (!parse(value, scOs, os, true) || !parse(value, scNonOs, non_os, false) ||
      !parse(value, scPlatform, platform, true) || !parse(value, scManager, manager, false) ||
      !parse(value, scPackage, package, false)) {
    clear();
    return false;
  }
  return true;
}

// Serves both a failed load here and Application::clear. A list added to load must be emptied here
// as well, or entries of a rejected record would remain.
void Application::Dependencies::clear() {
  os.clear();
  non_os.clear();
  platform.clear();
  manager.clear();
  package.clear();
}

// The stream is called out because os is the member list in this class, and a parameter of that
// name would hide it.
void Application::Dependencies::print(std::ostream& out, unsigned indent) const {
  itemList(out, indent, scOs, os);
  itemList(out, indent, scNonOs, non_os);
  detail::indent(out, indent) << scPlatform << ": [";
  // Platforms are plain values without a print method, so they go on one line; the separator
  // precedes every value but the first, and 1 and 2 give "[1, 2]".
  for (size_t i = 0; i < platform.size(); ++i) out << (i ? ", " : "") << platform[i];
  out << "]\n";
  itemList(out, indent, scPackage, package);
}

// Token

bool Application::Token::load(const tavrinjson::value& value) {
  if (value.is_null()) return true;
  // A token needs both members; with one missing, clear() drops the other, so no half-filled token
  // stays behind.
  if (!parse(value, scId, id, true) || !parse(value, scDealId, deal_id, true)) {
    clear();
    return false;
  }
  return true;
}

void Application::Token::clear() {
  id.clear();
  deal_id.clear();
}

// Writes only the two member names and leaves their values out, so printing a record does not
// reveal the token. Keep it so when adding members.
void Application::Token::print(std::ostream& os, unsigned indent) const {
  detail::indent(os, indent) << scId << "\n";
  detail::indent(os, indent) << scDealId << "\n";
}

// Application

Application::Application(Reader& reader, Logger& logger)
    : Resource(Resource::Application, reader, logger),
      update(reader, logger),
      dependencies(reader, logger),
      token(reader, logger) {}

bool Application::load(const tavrinjson::value& body) {
  if (body.is_null()) {
    logger().debug("Manifest is_null");
    return true;
  }
  // The && chain parses in the order written and stops at the first failure, so later members are
  // then neither read nor stored. A new member belongs in this chain, with true as the last
  // argument if a record without it must be rejected.
  const bool ok = parse(body, scId, id, true) && parse(body, scPath, path, true) &&
                  parse(body, scDisplayName, display_name, true) &&
                  parse(body, scDescription, description, false) && parse(body, scVersion, version, true) &&
                  parse(body, scVersionId, version_id, true) && parse(body, scDate, date, true) &&
                  parse(body, scDevStage, dev_stage, false) && parse(body, scSize, size, true) &&
                  parse(body, scHash, hash, true) && parse(body, scFormat, format, true) &&
                  parse(body, scEula, eula, false) && parse(body, scChangelog, changelog, false) &&
                  parse(body, scEol, eol, false) && parse(body, scLegacy, legacy, false) &&
                  parse(body, scUpdate, update, false) && parse(body, scDependencies, dependencies, false) &&
                  parse(body, scTags, tags, false) && parseToken(body);
  if (!ok) {
    clear();
    return false;
  }
  // "language" holds one text or an array of texts.
  const tavrinjson::value language = detail::member(body, scLanguage);
  // Held as a std::string because the logger's %s needs a character pointer that stays valid
  // through the loop.
  const std::string key = detail::text(scLanguage);
  // Nothing here can make the load fail: a missing "language", or one of another kind, adds no
  // entry and the method still returns true. Entries are appended, so a second load on the same
  // object keeps the earlier languages unless clear() ran in between.
  if (language.is_array()) {
    const int count = static_cast<int>(language.length());
    for (int i = 0; i < count; ++i) {
      languages.push_back(detail::text(language[i].get("")));
      logger().debug("'%s': '%s'", key.c_str(), languages.back().c_str());
    }
  } else if (language.is_string()) {
    languages.push_back(detail::text(language.get("")));
    logger().debug("'%s': '%s'", key.c_str(), languages.back().c_str());
  }
  return true;
}

bool Application::parseToken(const tavrinjson::value& body) {
  // The member's own line names only the kind of an object; any other kind
  // would show the value itself, so it is read without the line.
  const tavrinjson::value v = detail::member(body, scToken);
  // A token given as the text "abc" sets quiet, while an absent token or an object is parsed with
  // the usual log line.
  const bool quiet = !v.is_undefined() && !v.is_object();
  if (quiet) setValuesLogged(false);
  // The result is held in ok so that logging is switched on again before the method returns, on
  // failure as well. The second call sets true rather than an earlier state, so this relies on
  // value logging being on at entry.
  const bool ok = parse(body, scToken, token, false);
  if (quiet) setValuesLogged(true);
  return ok;
}

// Run by load when a member fails. languages is filled only after that check, so what is removed
// from it here was there before the failing load began. dependencies and token empty themselves
// through their own clear().
void Application::clear() {
  id.clear();
  path.clear();
  display_name.clear();
  description.clear();
  version.clear();
  hash.clear();
  languages.clear();
  eula.clear();
  changelog.clear();
  dependencies.clear();
  tags.clear();
  token.clear();
}

// The field types select the line overload, and update, dependencies and token go through nested.
// At indent 0, "token: {" starts at level 0 and its member names follow at level 1.
void Application::print(std::ostream& os, unsigned indent) const {
  line(os, indent, scId, id);
  line(os, indent, scPath, path);
  line(os, indent, scDisplayName, display_name);
  line(os, indent, scDescription, description);
  line(os, indent, scVersion, version);
  line(os, indent, scVersionId, version_id);
  line(os, indent, scDate, date);
  line(os, indent, scDevStage, dev_stage);
  line(os, indent, scSize, size);
  line(os, indent, scHash, hash);
  line(os, indent, scLanguage, languages);
  line(os, indent, scFormat, format);
  line(os, indent, scEula, eula);
  line(os, indent, scChangelog, changelog);
  line(os, indent, scLegacy, legacy);
  nested(os, indent, scUpdate, update);
  nested(os, indent, scDependencies, dependencies);
  line(os, indent, scTags, tags);
  nested(os, indent, scToken, token);
}

}  // namespace Manifest
