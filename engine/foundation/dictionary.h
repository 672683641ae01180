#pragma once
// The abstract dictionary: the description of one database (root entity, file, names, dates,
// metadata) and the walks and searches over its entity tree. Each storage kind derives from it
// and creates the entities and variables of its kind.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

class TQelEntity;
class TQelVariable;

// Properties a reader hands to createVariable ("type", "datasetType", "datasetSize", ...).
using TQelVariableProperties = std::map<std::string, std::variant<std::string, int32_t, double>>;

class TQelDictionary {
 public:
  virtual ~TQelDictionary();
  TQelDictionary(const TQelDictionary&) = delete;
  TQelDictionary& operator=(const TQelDictionary&) = delete;

  virtual std::shared_ptr<TQelEntity> root() const { return root_; }
  virtual void setRoot(std::shared_ptr<TQelEntity> root) { root_ = std::move(root); }
  virtual const std::string& filePath() const { return filePath_; }
  virtual void setFilePath(const std::string& path) { filePath_ = path; }
  virtual const std::string& fileName() const { return fileName_; }
  // Also sets filePath to the file's folder.
  virtual void setFileName(const std::string& fileName);
  virtual const std::string& name() const { return name_; }
  virtual void setName(const std::string& name) { name_ = name; }
  virtual const std::string& label() const { return label_; }
  virtual void setLabel(const std::string& label) { label_ = label; }
  virtual const std::string& type() const { return type_; }
  virtual void setType(const std::string& type) { type_ = type; }
  virtual const std::string& author() const { return author_; }
  virtual void setAuthor(const std::string& author) { author_ = author; }
  virtual const std::string& created() const { return created_; }
  virtual void setCreated(const std::string& created) { created_ = created; }
  virtual const std::string& updated() const { return updated_; }
  virtual void setUpdated(const std::string& updated) { updated_ = updated; }
  virtual std::string metadata() const { return metadata_; }
  virtual void setMetadata(const std::string& metadata) { metadata_ = metadata; }
  virtual void* userData() const { return userData_; }
  virtual void setUserData(void* data) { userData_ = data; }
  virtual bool dirty() const { return dirty_; }
  virtual void setDirty(bool dirty) { dirty_ = dirty; }

  // New entities of the storage kind; with a parent, linked under it (the parent owns them).
  virtual TQelEntity* createEntity(TQelEntity* parent) = 0;
  virtual TQelEntity* createVirtualEntity(TQelEntity* parent) = 0;
  // A new variable of the storage kind for `entity`; the caller adds it to the entity.
  virtual TQelVariable* createVariable(TQelVariableProperties properties, TQelEntity* entity) = 0;
  // The dictionary as JSON dictionary text.
  virtual std::string asString() = 0;
  // Every entity and variable active (referAll) or inactive (dereferAll).
  virtual void referAll();
  virtual void dereferAll();
  virtual bool isProtected() = 0;

  // Depth-first pre-order from the root, children in dictionary order.
  void forEachEntity(const std::function<void(TQelEntity*)>& callback);
  // By name or alias without regard to ASCII case; the last match in walk order wins.
  TQelEntity* findEntity(const std::string& name);
  // The first entity in walk order whose name an earlier one bears, without regard to ASCII case
  // (second), and that earlier one (first); both null when every name differs. Programs name
  // entities across the whole tree, so opening a dictionary refuses one that has such a pair.
  std::pair<TQelEntity*, TQelEntity*> duplicatedEntities();
  // Sum of every entity's own population (64-bit); without `all`, active entities only.
  int64_t getPopulation(bool all);
  void forEachVariable(const std::function<void(TQelVariable*)>& callback);
  // "ENTITY.NAME" looks in that entity only (when it exists); otherwise the one variable of the
  // whole dictionary with that name or alias, null when none or several.
  TQelVariable* findVariable(const std::string& name);

 protected:
  TQelDictionary();
  // Links a new entity under `parent` (when there is one) and returns it: the end of createEntity.
  static TQelEntity* adopt(TQelEntity* entity, TQelEntity* parent);

  std::shared_ptr<TQelEntity> root_;
  std::string fileName_;
  std::string filePath_;
  std::string name_;
  std::string label_;
  std::string type_;
  std::string author_;
  std::string created_;
  std::string updated_;
  std::string metadata_;
  bool dirty_ = false;
  void* userData_ = nullptr;  // the host's; never read here
};
