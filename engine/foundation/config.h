#pragma once
// Engine configuration and password providers.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/names.h"

// Gives the password of a protected database, asked with the descriptor's file name.
class TQelPasswordProvider {
 public:
  virtual ~TQelPasswordProvider() = default;
  virtual std::string get(const std::string& key) = 0;
};

// The engine's settings, asked when needed through qel::config.
class TQelConfig {
 public:
  virtual ~TQelConfig() = default;
  virtual std::string sdc() = 0;               // disclosure-control method when a program names none
  virtual bool plugins_load() = 0;             // load plug-ins at start-up, unload at shut-down
  virtual std::string plugins_folder() = 0;
  virtual bool autoweight() = 0;               // weight when RUNDEF says neither AUTOWEIGHT nor NOWEIGHT
  virtual int32_t quantile_clases() = 0;       // classes of a QUANTILE table by default
  virtual std::string logs_folder() = 0;       // empty: the default place under the temp folder
  virtual bool logs_enabled() = 0;
  virtual uint64_t view_maxrows() = 0;         // rows a VIEW output shows
  virtual std::shared_ptr<TQelPasswordProvider> password_provider() = 0;
  // Base64 text of the AES key (16, 24 or 32 bytes) that seals descriptors and data files.
  // A secret: never logged, printed or written.
  virtual std::string encryption_key() = 0;
  // New databases store a salted PBKDF2-SHA256 hash of their password instead of the
  // password's Base64 text (readers that do not know the hash cannot open them). Off by default.
  virtual bool password_hash() { return false; }
};

// The defaults; no password provider; the built-in key.
class TQelConfigImpl : public TQelConfig {
 public:
  TQelConfigImpl();
  std::string sdc() override { return sdc_; }
  bool plugins_load() override { return plugins_load_; }
  std::string plugins_folder() override { return plugins_folder_; }
  bool autoweight() override { return autoweight_; }
  int32_t quantile_clases() override { return quantile_clases_; }
  std::string logs_folder() override { return logs_folder_; }
  bool logs_enabled() override { return logs_enabled_; }
  uint64_t view_maxrows() override { return view_maxrows_; }
  std::shared_ptr<TQelPasswordProvider> password_provider() override { return {}; }
  std::string encryption_key() override { return encryption_key_; }
  bool password_hash() override { return password_hash_; }

 protected:
  std::string sdc_ = "RR4";
  bool autoweight_ = true;
  int32_t quantile_clases_ = 10;
  std::string plugins_folder_ = "plugins";
  bool plugins_load_ = true;
  std::string logs_folder_;
  bool logs_enabled_ = true;
  uint64_t view_maxrows_ = 20;
  std::string encryption_key_;  // the built-in key unless a subclass sets another
  bool password_hash_ = false;
};

using TQelPasswordMap = std::map<std::string, std::string, qel::CaseInsensitiveComparator>;

// Answers from a fixed table; names match without regard to ASCII case, unknown names get "".
class TQelConstantPasswordProvider : public TQelPasswordProvider {
 public:
  explicit TQelConstantPasswordProvider(TQelPasswordMap passwords) : passwords_(std::move(passwords)) {}
  std::string get(const std::string& key) override;

 private:
  TQelPasswordMap passwords_;
};

// Installs the configuration (shared with the caller); an empty pointer installs the defaults.
void qel_set_config(std::shared_ptr<TQelConfig> config);
// Drops the installed configuration.
void qel_destroy_config();

namespace qel {

// The installed configuration; empty before start-up and after shut-down.
std::shared_ptr<TQelConfig> config();
// The installed configuration's password provider (empty when none or nothing is installed).
std::shared_ptr<TQelPasswordProvider> pwdProvider();
std::shared_ptr<TQelPasswordProvider> constantPwdProvider(const TQelPasswordMap& passwords);

}  // namespace qel
