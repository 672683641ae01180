#pragma once
// The abstract entity: one level of the hierarchy with its child entities and variables (both
// owned), names, flags and the tree algorithms shared by every storage kind. Record cursors,
// populations and area operations are filled by the storage implementations.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TQelDictionary;
class TQelVariable;

class TQelEntity {
 public:
  explicit TQelEntity(TQelDictionary* dictionary);
  // Deletes its variables, then its child entities, in order.
  virtual ~TQelEntity();
  TQelEntity(const TQelEntity&) = delete;
  TQelEntity& operator=(const TQelEntity&) = delete;

  virtual TQelDictionary* dictionary() const { return dictionary_; }
  virtual TQelEntity* parent() const { return parent_; }
  virtual void setParent(TQelEntity* parent) { parent_ = parent; }

  virtual TQelVariable* codeVar() const { return codeVar_; }
  virtual void setCodeVar(TQelVariable* variable) { codeVar_ = variable; }
  virtual TQelVariable* labelVar() const { return labelVar_; }
  virtual void setLabelVar(TQelVariable* variable) { labelVar_ = variable; }
  virtual TQelVariable* weightVar() const { return weightVar_; }
  virtual void setWeightVar(TQelVariable* variable) { weightVar_ = variable; }

  virtual const std::string& fileName() const { return fileName_; }
  virtual void setFileName(const std::string& fileName) { fileName_ = fileName; }
  virtual const std::string& name() const { return name_; }
  virtual void setName(const std::string& name) { name_ = name; }
  virtual const std::string& label() const { return label_; }
  virtual void setLabel(const std::string& label) { label_ = label; }
  virtual const std::string& alias() const { return alias_; }
  virtual void setAlias(const std::string& alias) { alias_ = alias; }
  virtual const std::string& documentation() const { return documentation_; }
  virtual void setDocumentation(const std::string& text) { documentation_ = text; }

  virtual bool selectable() const { return selectable_; }
  virtual void setSelectable(const bool& selectable) { selectable_ = selectable; }
  virtual bool isVirtual() const { return false; }

  // Own variables followed by those of the virtual children, a virtual child's followed by those
  // of its own virtual children (all read with this entity's records when it is real); a name met
  // twice (without regard to ASCII case) throws "Duplicated variable '{}' found in more than one
  // virtual entity".
  virtual std::vector<TQelVariable*> allVariables();
  virtual std::vector<TQelVariable*> virtualVariables();
  // The first variable of the allVariables list whose name an earlier one bears, without regard
  // to ASCII case (second), and that earlier one (first); both null when there is none. Opening
  // a dictionary refuses one that has such an entity.
  std::pair<TQelVariable*, TQelVariable*> duplicatedVariables();

  virtual bool active() const { return active_; }
  virtual void setActive(const bool& active) { active_ = active; }
  virtual std::string metadata() const { return metadata_; }
  virtual void setMetadata(const std::string& metadata) { metadata_ = metadata; }

  // `entity` is taken as its real entity; this entity is taken as it is.
  virtual bool isMyAncestor(TQelEntity* entity, bool includeSelf);
  virtual bool isSameBranch(TQelEntity* entity);

  // Takes ownership; the caller sets the child's parent.
  virtual void addChild(TQelEntity* entity);
  // Takes ownership.
  virtual void addVariable(TQelVariable* variable);

  // By name or alias, without regard to ASCII case; with `deep`, descendants too.
  virtual TQelVariable* findVariable(const std::string& name, bool deep) = 0;
  virtual void open() = 0;
  virtual void close() = 0;
  virtual int64_t getPopulation(bool deep) = 0;
  virtual int64_t getActivePopulation(bool deep) = 0;
  // (entity name, records) of every descendant under the area `code` of this entity.
  virtual std::vector<std::pair<std::string, int32_t>> getAreaPopulation(const std::string& code) = 0;
  // The area code of the current record, refreshing the codes of the whole branch.
  virtual std::string moveCode() = 0;
  virtual bool readNext() = 0;
  // (code, label) of the areas of child `childName` under the area `code` of this entity.
  virtual std::vector<std::pair<std::string, std::string>> getChildAreas(const std::string& code,
                                                                         const std::string& childName) = 0;

  // The data file: an absolute name as stored, a relative one in the dictionary's folder
  // (qel::dictionaryFilePath), never looked for in the working folder.
  virtual std::string fullFileName();
  // The nearest entity, starting with this one, that is not virtual.
  virtual TQelEntity* getRealEntity();
  // Gives the variable back to the caller (it is no longer found here); false when the entity
  // does not hold it. Last of the virtual operations, so that the slots before it keep their
  // places for code built against the earlier table.
  virtual bool removeVariable(TQelVariable* variable);

  std::vector<TQelEntity*>& children() { return children_; }
  const std::vector<TQelEntity*>& children() const { return children_; }
  std::vector<TQelVariable*>& variables() { return variables_; }
  const std::vector<TQelVariable*>& variables() const { return variables_; }

  // Direct children by name only (no alias); with `deep`, each child's subtree before the next
  // sibling. Never this entity itself.
  TQelEntity* findEntity(const std::string& name, bool deep);
  // Activates this entity and its ancestors; with `withCodes`, their code variables too.
  void activateBranch(bool withCodes);
  void forEachVariable(const std::function<void(TQelVariable*)>& callback);
  // Direct children; with `deep`, every descendant once, each before its own descendants.
  void forEachEntity(const std::function<void(TQelEntity*)>& callback, bool deep);

 protected:
  TQelDictionary* dictionary_;  // not owned
  TQelEntity* parent_ = nullptr;
  TQelVariable* codeVar_ = nullptr;
  TQelVariable* labelVar_ = nullptr;
  TQelVariable* weightVar_ = nullptr;
  std::string fileName_;
  std::string name_;
  std::string alias_;
  std::string label_;
  std::string documentation_;
  bool selectable_ = false;
  bool active_ = false;
  std::string metadata_;
  std::vector<TQelEntity*> children_;    // owned
  std::vector<TQelVariable*> variables_;  // owned
};

namespace qel {

// The first pair (in set order) whose real entities lie on different branches; (null, null)
// when every pair lies on one branch.
std::pair<TQelEntity*, TQelEntity*> checkSameBranch(std::set<TQelEntity*> entities);
// The deepest entity of a set that lies on one branch, as its real entity; null for an empty set.
TQelEntity* getLowestEntity(std::set<TQelEntity*> entities);

}  // namespace qel
