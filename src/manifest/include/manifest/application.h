// One installable product of a deployment: its id, repository place, names,
// versions, dependencies and languages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "manifest/item.h"

namespace Manifest {

// Collects what a manifest says about one application into public fields. load takes the entry's
// JSON body; plain values are read through the parse overloads of Item, while update, dependencies
// and token are items of their own that load nested objects. An object needs clear before it is
// loaded again, because the list forms of parse append to what is there. The Reader and Logger are
// held by reference throughout, so both must outlive the application.
class Application : public Resource {
 public:
  class Update : public Item {
   public:
    Update(Reader& reader, Logger& logger) : Item(reader, logger) {}
    bool load(const tavrinjson::value& value) override;
    void clear() override {}
    void print(std::ostream& os, unsigned indent) const override;

    // The int overload of parse can bind to an int32_t field only where int32_t is the same type
    // as int; a field of another width would need its own overload.
    int32_t base = 0;
    int32_t level = 0;

    static const tavrinjson::string scBase;
    static const tavrinjson::string scLevel;
  };

  class Dependencies : public Item {
   public:
    class Os : public Item {
     public:
      // The list form of parse makes its element with make_shared from a reader and a logger, so
      // this constructor must stay public and keep these two parameters.
      Os(Reader& reader, Logger& logger) : Item(reader, logger) {}
      bool load(const tavrinjson::value& value) override;
      void clear() override { name.clear(); }
      void print(std::ostream& os, unsigned indent) const override;

      int32_t type = 0;
      int32_t family = 0;
      std::string name;
      int32_t edition = 0;
      int32_t version_from = 0;
      int32_t version_to = 0;
      int32_t bits = 0;

      static const tavrinjson::string scType;
      static const tavrinjson::string scFamily;
      static const tavrinjson::string scName;
      static const tavrinjson::string scEdition;
      static const tavrinjson::string scVersionFrom;
      static const tavrinjson::string scVersionTo;
      static const tavrinjson::string scBits;
    };

    class VersionRange : public Item {
     public:
      VersionRange(Reader& reader, Logger& logger) : Item(reader, logger) {}
      bool load(const tavrinjson::value& value) override;
      void clear() override { name.clear(); }
      void print(std::ostream& os, unsigned indent) const override;

      std::string name;
      int32_t version_id_from = 0;
      int32_t version_id_to = 0;

      static const tavrinjson::string scName;
      static const tavrinjson::string scVersionIdFrom;
      static const tavrinjson::string scVersionIdTo;
    };

    // A plain number, so a vector of it matches neither the shared_ptr template nor the text list
    // of Item; hence the extra parse below. Declaring that one hides the inherited overloads,
    // which the using line brings back.
    typedef int32_t Platform;

    Dependencies(Reader& reader, Logger& logger) : Item(reader, logger) {}
    bool load(const tavrinjson::value& value) override;
    void clear() override;
    void print(std::ostream& os, unsigned indent) const override;

    // The platform list holds the member read as one number.
    bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, std::vector<Platform>& out,
               bool mandatory) const;
    using Item::parse;

    // One read of a key adds at most one element, and an absent optional key adds none. print
    // names its stream os too, so a body that keeps that name reaches this list as this->os.
    std::vector<std::shared_ptr<Os>> os;
    std::vector<std::shared_ptr<Os>> non_os;
    std::vector<Platform> platform;
    std::vector<std::shared_ptr<VersionRange>> manager;
    std::vector<std::shared_ptr<VersionRange>> package;

    static const tavrinjson::string scOs;
    static const tavrinjson::string scNonOs;
    static const tavrinjson::string scPlatform;
    static const tavrinjson::string scManager;
    static const tavrinjson::string scPackage;
  };

  // The deployment token of the product. Its values are secret: they are read
  // without the debug line and never printed.
  class Token : public Item {
   public:
    // The flag is set before any load can run and belongs to this object alone; the Application
    // that holds the token keeps its own flag for its own reads.
    Token(Reader& reader, Logger& logger) : Item(reader, logger) { setValuesLogged(false); }
    bool load(const tavrinjson::value& value) override;
    void clear() override;
    void print(std::ostream& os, unsigned indent) const override;

    std::string id;
    std::string deal_id;

    static const tavrinjson::string scId;
    static const tavrinjson::string scDealId;
  };

  // The nested items have no default constructor, so the initialiser list must pass reader and
  // logger to each. Inside this class the bare name Application means the class, so the kind has
  // to be written Resource::Application.
  Application(Reader& reader, Logger& logger);

  bool load(const tavrinjson::value& body) override;
  void clear() override;
  void print(std::ostream& os, unsigned indent) const override;

  std::string id;
  std::string path;
  std::string display_name;
  std::string description;
  std::string version;
  int32_t version_id = 0;
  int32_t date = 0;
  int32_t dev_stage = 0;
  int32_t size = 0;
  std::string hash;
  std::vector<std::string> languages;
  int32_t format = 0;
  std::string eula;
  std::string changelog;
  int32_t eol = 0;
  int32_t legacy = 0;
  Update update;
  Dependencies dependencies;
  std::vector<std::string> tags;
  Token token;

  static const tavrinjson::string scId;
  static const tavrinjson::string scPath;
  static const tavrinjson::string scDisplayName;
  static const tavrinjson::string scDescription;
  static const tavrinjson::string scVersion;
  static const tavrinjson::string scVersionId;
  static const tavrinjson::string scDate;
  static const tavrinjson::string scDevStage;
  static const tavrinjson::string scSize;
  static const tavrinjson::string scHash;
  static const tavrinjson::string scLanguage;
  static const tavrinjson::string scFormat;
  static const tavrinjson::string scEula;
  static const tavrinjson::string scChangelog;
  static const tavrinjson::string scEol;
  static const tavrinjson::string scLegacy;
  static const tavrinjson::string scUpdate;
  static const tavrinjson::string scDependencies;
  static const tavrinjson::string scTags;
  static const tavrinjson::string scToken;

 private:
  bool parseToken(const tavrinjson::value& body);
};

}  // namespace Manifest
